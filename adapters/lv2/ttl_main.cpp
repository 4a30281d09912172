// kv_lv2_ttl: writes the Turtle of the LV2 bundle from the modules linked
// into it, at build time, so the description can never drift from the
// modules: manifest.ttl and one Turtle file per plug-in (<module>.ttl,
// <module>-channels.ttl, <module>-select.ttl), and beside the bundle a list
// of the plug-ins for the scripts and tests that look for them.
//
//   kv_lv2_ttl BUNDLE_DIR BINARY_FILE_NAME VERSION MODULES_TXT PLUGIN_LIST
//
// MODULES_TXT holds a line per shipped module, its name, a tab and its
// one-line description ("rv_Keyrange: splits the keyboard ..."), which
// becomes the plug-ins' comment. PLUGIN_LIST gets a line per plug-in: its
// URI, a tab, its Turtle file, a tab, its name.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lv2_ports.h"
#include "module_registry.h"
#include "text_fields.h"

namespace {

// A Turtle string literal: quotes, backslashes and control characters escaped.
std::string literal(const std::string& text) {
  // Only the five characters in the cases below are escaped, and every other byte (UTF-8 included)
  // is copied as it is; for example, the text Zone "1" comes out as "Zone \"1\"", with the outer
  // quotes added.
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

// These prefixes open manifest.ttl and every plug-in file, so each Turtle file stands on its own.
// Every prefix that portText and main use (lv2, atom, midi, rdf, rdfs, doap, urid, opts, bufsz)
// must be declared here.
const char* const kPrefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix rdf:  <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

// Writes one port as a Turtle blank node, indented for its place after lv2:port. The text ends at
// "]" with no separator, so main joins ports with " , " and closes the list with " .".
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
    // The designation marks the MIDI input as the plug-in's main control input, the port a host
    // sends its MIDI to.
    if (port.kind == Kind::midiIn) out << "\t\tlv2:designation lv2:control ;\n";
  }
  out << "\t\tlv2:index " << port.index << " ;\n"
      << "\t\tlv2:symbol " << literal(port.symbol) << " ;\n"
      << "\t\tlv2:name " << literal(port.name);
  // Every control is declared an integer, and lv2:enumeration is added only when the port asks for
  // it. The first scale point opens with lv2:scalePoint and later ones follow after " , ", so two
  // choices give one object list: [ ... ] , [ ... ].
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
  // Binary mode writes "\n" line ends exactly as given.
  std::ofstream file(path, std::ios::binary);
  file << text;
  // The stream is closed before it is tested, so a failure while flushing on close is also
  // reported. The caller turns false into exit status 1.
  file.close();
  if (!file) std::fprintf(stderr, "kv_lv2_ttl: cannot write %s\n", path.c_str());
  return static_cast<bool>(file);
}

// Each module's description, without the "name: " it starts with and
// starting with a capital: "Splits the keyboard into five zones ...".
std::map<std::string, std::string> readDescriptions(const std::string& path) {
  std::map<std::string, std::string> descriptions;
  std::ifstream file(path);
  std::string line;
  // Lines without a tab are skipped, and a repeated name keeps its last line. The "name: " prefix
  // is dropped only on an exact match. For example, "rv_Keyrange<TAB>rv_Keyrange: splits ..."
  // gives "Splits ...". An unreadable file yields an empty map, which main rejects at the first
  // module.
  while (std::getline(file, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string name = line.substr(0, tab);
    std::string text = line.substr(tab + 1);
    if (text.rfind(name + ": ", 0) == 0) text.erase(0, name.size() + 2);
    if (!text.empty())
      text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    descriptions[name] = text;
  }
  return descriptions;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit status is 2 for bad arguments or a bad version, 1 for a module or file that fails, and 0
  // when every file is written.
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: kv_lv2_ttl BUNDLE_DIR BINARY_FILE_NAME VERSION MODULES_TXT PLUGIN_LIST\n");
    return 2;
  }
  const std::string bundle = argv[1];
  const std::string binary = argv[2];
  const auto parts = kvhost::splitText(argv[3], '.');
  long long major = 0, minor = 0, micro = 0;
  std::optional<kvlv2::Lv2Version> version;
  // All three dot-separated fields must parse as integers before lv2Version checks their ranges.
  // For example, "1.2.3" gives lv2:minorVersion 2 × (1000 × 1 + 2) = 2004 and lv2:microVersion 3.
  if (parts.size() == 3 && kvhost::parseInteger(parts[0], major) &&
      kvhost::parseInteger(parts[1], minor) && kvhost::parseInteger(parts[2], micro))
    version = kvlv2::lv2Version(major, minor, micro);
  if (!version) {
    std::fprintf(stderr,
                 "kv_lv2_ttl: version '%s' is not MAJOR.MINOR.MICRO with MINOR and MICRO from 0 "
                 "to 999 (and not 0.0.x)\n",
                 argv[3]);
    return 2;
  }
  const std::map<std::string, std::string> descriptions = readDescriptions(argv[4]);

  // The manifest and the list gather text across all plug-ins and are written only after every
  // plug-in file succeeds. An early return leaves the plug-in files already written, but no
  // manifest or list.
  std::string manifest = kPrefixes;
  std::string list;
  for (const kvlv2::Lv2Plugin& entry : kvlv2::lv2Plugins()) {
    const KVModuleType& type = *kvModuleTypeAt(entry.typeIndex);
    const std::string uri = "<" + entry.uri + ">";
    // One name serves the rdfs:seeAlso link, the list and the written path, so they always match.
    // For example, rv_Keyrange in the channels form becomes rv_Keyrange-channels.ttl.
    const std::string file = std::string(type.name) +
                             (entry.form == kvlv2::Lv2Form::channels ? "-channels"
                              : entry.form == kvlv2::Lv2Form::select ? "-select"
                                                                     : "") +
                             ".ttl";
    manifest += uri + "\n\ta lv2:Plugin, lv2:MIDIPlugin ;\n\tlv2:binary <" + binary +
                "> ;\n\trdfs:seeAlso <" + file + "> .\n\n";
    list += entry.uri + "\t" + file + "\t" + entry.name + "\n";

    // This runs once per entry, so a module offered in three forms is asked for its ports three
    // times, once per form.
    const std::vector<kvlv2::Lv2Port> ports = kvlv2::lv2PortsOf(type, entry.form);
    if (ports.empty()) {
      std::fprintf(stderr, "kv_lv2_ttl: %s describes no pins\n", type.name);
      return 1;
    }
    const auto description = descriptions.find(type.name);
    // An empty description is rejected the same way as a missing one.
    if (description == descriptions.end() || description->second.empty()) {
      std::fprintf(stderr, "kv_lv2_ttl: %s has no description in %s\n", type.name, argv[4]);
      return 1;
    }
    std::string comment = description->second;
    // A full stop is added when the description lacks one, and the form note follows after a
    // space, giving "Splits the keyboard. " followed by the note.
    if (!comment.empty() && comment.back() != '.') comment += '.';
    if (!entry.formNote.empty()) comment += " " + entry.formNote;
    std::ostringstream plugin;
    plugin << kPrefixes << uri << "\n"
           << "\ta lv2:Plugin, lv2:MIDIPlugin ;\n"
           << "\tdoap:name " << literal(entry.name) << " ;\n"
           << "\tdoap:license <http://opensource.org/licenses/mit> ;\n"
           << "\trdfs:comment " << literal(comment) << " ;\n"
           << "\tlv2:minorVersion " << version->minor << " ;\n"
           << "\tlv2:microVersion " << version->micro << " ;\n"
           << "\tlv2:requiredFeature urid:map ;\n"
           << "\tlv2:optionalFeature lv2:hardRTCapable, opts:options ;\n"
           << "\topts:supportedOption bufsz:maxBlockLength ;\n"
           << "\tlv2:port ";
    // Ports keep lv2Ports' order, which matches the LV2 port indices the running plug-in uses.
    for (size_t p = 0; p < ports.size(); ++p) plugin << (p == 0 ? "" : " , ") << portText(ports[p]);
    plugin << " .\n";
    if (!writeFile(bundle + "/" + file, plugin.str())) return 1;
  }
  // The manifest is written first; the && skips the list when the manifest cannot be written.
  return writeFile(bundle + "/manifest.ttl", manifest) && writeFile(argv[5], list) ? 0 : 1;
}
