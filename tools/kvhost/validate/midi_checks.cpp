// Checks that feed MIDI streams through module objects: every message leaves
// through an output pin of the table, notes pair up, and objects do not
// disturb each other. A module without a MIDI input pin skips them.
#include <map>
#include <set>
#include <string>

#include "boundary_rules.h"
#include "check.h"
#include "midi.h"
#include "midi_streams.h"
#include "pin_value.h"
#include "trace_text.h"

namespace kvhost::validate {
namespace {

using Setting = CheckContext::Setting;

std::string settingText(const Setting& setting) {
  std::string text;
  for (const auto& [pin, value] : setting) text += " with " + pin + "=" + value;
  return text;
}

// The default settings first, then every choice of every enumeration pin.
std::vector<Setting> settingVariants(HostedModule& object) {
  std::vector<Setting> variants{{}};
  for (const PinDescription& pin : object.describePins()) {
    if (pin.direction != kvPinInput || pin.dataType != kvEnumeration || !pin.choiceList ||
        pin.variable == nullptr)
      continue;
    for (const Choice& choice : parseChoiceList(*pin.choiceList))
      variants.push_back({{pin.name, choice.name}});
  }
  return variants;
}

bool checkSentPins(CheckContext& c, HostedModule& object, const std::string& when) {
  for (const SentMessage& sent : object.sent()) {
    const std::string problem = sentPinProblem(object.table(), object.describePins(), sent.pin);
    if (!problem.empty()) {
      return c.fail("message " + wordText(sent.message) + " left through pin " +
                    std::to_string(sent.pin) + ", " + problem + when);
    }
  }
  return true;
}

// Loads the library and makes an object to learn its pins. Null when that
// failed, or when the module has no MIDI input pin to feed (the check is then
// skipped).
HostedModule* probeForMidi(CheckContext& c) {
  if (!c.load()) return nullptr;
  HostedModule* probe = c.make();
  if (!probe) return nullptr;
  for (const PinDescription& pin : probe->describePins())
    if (pin.direction == kvPinInput && pin.dataType == kvMidi) return probe;
  c.skip("the module has no MIDI input pin");
  return nullptr;
}

bool checkPinStatus(CheckContext& c) {
  if (!probeForMidi(c)) return !c.failed();
  HostedModule* object = c.makeOpen();
  if (!object) return false;
  const std::vector<TablePosition>& table = object->table();
  for (size_t pin = 0; pin < table.size(); ++pin) {
    if (table[pin].descriptionIndex < 0) continue;
    for (int32_t status : {0, 1, 2, 3, -1}) {
      object->sendPinStatus(static_cast<int32_t>(pin), status, 5);
      object->deliverPostedEvents();
    }
  }
  feed(*object, consistentStream(7, 200));
  return checkSentPins(c, *object, " after pin-status events");
}

// Per output pin and note number, note-ons and note-offs must pair up in the
// order they were sent, and nothing may still sound at the end.
bool checkBalanced(CheckContext& c, HostedModule& object, const std::string& when) {
  std::map<std::pair<int32_t, unsigned>, int> sounding;
  for (const SentMessage& sent : object.sent()) {
    const unsigned note = kvmidi::data1Of(sent.message);
    const bool on = kvmidi::startsNote(sent.message);
    const bool off = kvmidi::endsNote(sent.message);
    if (on) ++sounding[{sent.pin, note}];
    if (off && --sounding[{sent.pin, note}] < 0) {
      return c.fail("note-off for note " + std::to_string(note) + " through pin " +
                    std::to_string(sent.pin) + " without a note-on before it" + when);
    }
  }
  for (const auto& [key, count] : sounding) {
    if (count > 0) {
      return c.fail("note " + std::to_string(key.second) + " left sounding on pin " +
                    std::to_string(key.first) + " after every note was released" + when);
    }
  }
  return true;
}

// Under the default settings and then every choice, a fresh object gets a
// stream of 20,000 messages (seeds from `seed` on); what it sends must leave
// through output pins and, for a consistent stream, pair up.
bool checkEverySetting(CheckContext& c, uint32_t seed, bool consistent) {
  HostedModule* probe = probeForMidi(c);
  if (!probe) return !c.failed();
  for (const Setting& setting : settingVariants(*probe)) {
    HostedModule* object = c.makeOpen(setting);
    if (!object) return false;
    feed(*object, consistent ? consistentStream(seed++, 20000) : randomStream(seed++, 20000));
    const std::string when = settingText(setting);
    if (!checkSentPins(c, *object, when)) return false;
    if (consistent && !checkBalanced(c, *object, when)) return false;
  }
  return true;
}

bool checkConsistentMidi(CheckContext& c) { return checkEverySetting(c, 1, true); }

bool checkRandomMidi(CheckContext& c) { return checkEverySetting(c, 100, false); }

bool checkPinCounts(CheckContext& c) {
  HostedModule* probe = probeForMidi(c);
  if (!probe) return !c.failed();
  const auto n = static_cast<int32_t>(probe->describePins().size());
  std::set<int32_t> counts = {-1, 0, 1, n / 2, n - 1, n, n + 1, 2 * n + 1};
  for (int32_t count : counts) {
    HostedModule* object = c.makeOpen({}, count);
    if (!object) return false;
    feed(*object, consistentStream(static_cast<uint32_t>(count + 1000), 2000));
    feed(*object, randomStream(static_cast<uint32_t>(count + 2000), 2000));
    const std::string when =
        " with a pin count of " + std::to_string(count) + " (" + std::to_string(n) + " described)";
    if (!checkSentPins(c, *object, when)) return false;
    object->close();
  }
  return true;
}

bool checkManyObjects(CheckContext& c) {
  if (!probeForMidi(c)) return !c.failed();
  constexpr int kObjects = 128;
  std::vector<HostedModule*> objects;
  std::vector<std::vector<Timed>> streams;
  std::set<KVModuleDescriptor*> descriptors;
  std::set<void*> addresses;
  for (int k = 0; k < kObjects; ++k) {
    HostedModule* object = c.makeOpen();
    if (!object) return false;
    objects.push_back(object);
    descriptors.insert(object->descriptor());
    addresses.insert(object->descriptor()->object);
    streams.push_back(consistentStream(static_cast<uint32_t>(5000 + k), 300));
  }
  if (descriptors.size() != kObjects || addresses.size() != kObjects)
    return c.fail("objects alive at once share a descriptor or an object address");
  // Every object gets its own stream, interleaved with all the others'.
  for (size_t i = 0;; ++i) {
    bool any = false;
    for (int k = 0; k < kObjects; ++k) {
      if (i >= streams[static_cast<size_t>(k)].size()) continue;
      any = true;
      const Timed& e = streams[static_cast<size_t>(k)][i];
      objects[static_cast<size_t>(k)]->sendMidi(e.timestamp, e.message);
    }
    if (!any) break;
  }
  std::vector<std::vector<SentMessage>> together;
  for (HostedModule* object : objects) {
    if (!checkSentPins(c, *object, " with many objects alive")) return false;
    together.push_back(object->sent());
  }
  for (int k = kObjects - 1; k >= 0; k -= 2) objects[static_cast<size_t>(k)]->close();
  for (int k = 0; k < kObjects; k += 2) objects[static_cast<size_t>(k)]->close();
  // Each stream alone in a fresh object must give the same output.
  for (int k = 0; k < kObjects; ++k) {
    HostedModule* alone = c.makeOpen();
    if (!alone) return false;
    feed(*alone, streams[static_cast<size_t>(k)]);
    if (alone->sent() != together[static_cast<size_t>(k)])
      return c.fail("object " + std::to_string(k) +
                    " sent other messages beside other objects than alone");
    alone->close();
  }
  return true;
}

bool checkOutputPins(CheckContext& c) {
  HostedModule* probe = probeForMidi(c);
  if (!probe) return !c.failed();
  const unsigned firstBytes[] = {0,  1,  35,  36,  47,  48,  59,  60,  64,
                                 71, 72, 100, 127, 128, 150, 199, 200, 255};
  for (const Setting& setting : settingVariants(*probe)) {
    HostedModule* object = c.makeOpen(setting);
    if (!object) return false;
    int32_t t = 0;
    for (unsigned status = 0; status < 256; ++status)
      for (unsigned d1 : firstBytes)
        for (unsigned d2 : {0u, 64u, 127u, 200u})
          for (unsigned top : {0u, 0x5Au})
            object->sendMidi(t++, status | d1 << 8 | d2 << 16 | top << 24);
    if (!checkSentPins(c, *object, settingText(setting))) return false;
  }
  return true;
}

}  // namespace

std::vector<Check> midiChecks() {
  return {
      {"pin-status", "Pin-status events on every pin leave MIDI going out through output pins only",
       checkPinStatus},
      {"consistent-midi",
       "Paired notes under every choice setting leave through output pins, paired, none left "
       "sounding",
       checkConsistentMidi},
      {"random-midi", "Any 32-bit words at any timestamps leave through output pins only",
       checkRandomMidi},
      {"pin-counts",
       "Tables smaller and larger than the descriptions (and none) are never sent past",
       checkPinCounts},
      {"many-objects", "128 objects alive at once are separate and each sends what it sends alone",
       checkManyObjects},
      {"output-pins",
       "Every status byte with edge data bytes under every choice leaves through output pins only",
       checkOutputPins},
  };
}

}  // namespace kvhost::validate
