// kv_lv2_ttl: writes the Turtle of the LV2 bundle from the modules linked
// into it, at build time, so the description can never drift from the
// modules: manifest.ttl and one <module>.ttl per plug-in.
//
//   kv_lv2_ttl BUNDLE_DIR BINARY_FILE_NAME VERSION
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lv2_ports.h"
#include "module_registry.h"
#include "text_fields.h"

namespace {

// A Turtle string literal: quotes, backslashes and control characters escaped.
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

const char* const kPrefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix rdf:  <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

std::string portText(const kvlv2::Lv2Port& port) {
  std::ostringstream out;
  using Kind = kvlv2::Lv2Port::Kind;
  out << "[\n";
  if (port.kind == Kind::control) {
    out << "\t\ta lv2:InputPort, lv2:ControlPort ;\n";
  } else {
    out << "\t\ta " << (port.kind == Kind::midiIn ? "lv2:InputPort" : "lv2:OutputPort")
        << ", atom:AtomPort ;\n"
        << "\t\tatom:bufferType atom:Sequence ;\n"
        << "\t\tatom:supports midi:MidiEvent ;\n";
    if (port.kind == Kind::midiIn) out << "\t\tlv2:designation lv2:control ;\n";
  }
  out << "\t\tlv2:index " << port.index << " ;\n"
      << "\t\tlv2:symbol " << literal(port.symbol) << " ;\n"
      << "\t\tlv2:name " << literal(port.name);
  if (port.kind == Kind::control) {
    out << " ;\n\t\tlv2:default " << port.defaultValue << " ;\n"
        << "\t\tlv2:minimum " << port.minimum << " ;\n"
        << "\t\tlv2:maximum " << port.maximum << " ;\n"
        << "\t\tlv2:portProperty lv2:integer" << (port.enumeration ? ", lv2:enumeration" : "");
    for (size_t i = 0; i < port.choices.size(); ++i) {
      out << (i == 0 ? " ;\n\t\tlv2:scalePoint " : " , ") << "[\n\t\t\trdfs:label "
          << literal(port.choices[i].name) << " ;\n\t\t\trdf:value " << port.choices[i].value
          << "\n\t\t]";
    }
  }
  out << "\n\t]";
  return out.str();
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  file.close();
  if (!file) std::fprintf(stderr, "kv_lv2_ttl: cannot write %s\n", path.c_str());
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kv_lv2_ttl BUNDLE_DIR BINARY_FILE_NAME VERSION\n");
    return 2;
  }
  const std::string bundle = argv[1];
  const std::string binary = argv[2];
  const auto version = kvhost::splitText(argv[3], '.');
  long long minor = 0, micro = 0;
  if (version.size() != 3 || !kvhost::parseInteger(version[1], minor) ||
      !kvhost::parseInteger(version[2], micro)) {
    std::fprintf(stderr, "kv_lv2_ttl: version '%s' is not MAJOR.MINOR.MICRO\n", argv[3]);
    return 2;
  }

  std::string manifest = kPrefixes;
  for (int32_t i = 0; i < kvModuleTypeCount(); ++i) {
    const KVModuleType& type = *kvModuleTypeAt(i);
    std::string uri(1, '<');
    uri += kvlv2::pluginUri(type.name);
    uri += '>';
    const std::string file = std::string(type.name) + ".ttl";
    manifest += uri + "\n\ta lv2:Plugin, lv2:MIDIPlugin ;\n\tlv2:binary <" + binary +
                "> ;\n\trdfs:seeAlso <" + file + "> .\n\n";

    const std::vector<kvlv2::Lv2Port> ports = kvlv2::lv2PortsOf(type);
    if (ports.empty()) {
      std::fprintf(stderr, "kv_lv2_ttl: %s describes no pins\n", type.name);
      return 1;
    }
    std::ostringstream plugin;
    plugin << kPrefixes << uri << "\n"
           << "\ta lv2:Plugin, lv2:MIDIPlugin ;\n"
           << "\tdoap:name " << literal(type.name) << " ;\n"
           << "\tdoap:license <http://opensource.org/licenses/mit> ;\n"
           << "\trdfs:comment " << literal(type.helpText) << " ;\n"
           << "\tlv2:minorVersion " << minor << " ;\n"
           << "\tlv2:microVersion " << micro << " ;\n"
           << "\tlv2:requiredFeature urid:map ;\n"
           << "\tlv2:optionalFeature lv2:hardRTCapable ;\n"
           << "\tlv2:port ";
    for (size_t p = 0; p < ports.size(); ++p) plugin << (p == 0 ? "" : " , ") << portText(ports[p]);
    plugin << " .\n";
    if (!writeFile(bundle + "/" + file, plugin.str())) return 1;
  }
  return writeFile(bundle + "/manifest.ttl", manifest) ? 0 : 1;
}
