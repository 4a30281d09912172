/*
 * Runs a fixed list of conformance checks against a module library, each check in its own child
 * process of this executable, so a crash in the module fails only that check. validateModules
 * starts the child once per check with --run-check and reads its standard output, taking a line
 * that starts with "!detail " as the failure reason. runCheckChild finds the check in kChecks and
 * runs it on a fresh Context. It then closes every object the check made, prints the traces and
 * exits with 0 or kCheckFailed. The checks load the library through Context, make HostedModule
 * objects and drive them with dispatcher calls, events and generated MIDI streams, then judge the
 * host calls and sent messages each object recorded.
 */
#include "validate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "module_library.h"
#include "process.h"
#include "reference_host.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kvhost {

namespace {

// Formats a word as 0x and eight upper-case hex digits, e.g. 0x00643C90; the 16-byte buffer holds
// those ten characters and the terminator.
std::string hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// What one check works with, in its child process.
struct Context {
  std::string path;
  // When set, note() keeps its lines and every object made through make() gets tracing turned on.
  bool trace = false;
  // Holds the first failure reason only; runCheckChild counts a pass only when this is empty and
  // the check returned true.
  std::string detail;
  // Set by load(); make() dereferences it, so each check calls load() before make().
  std::unique_ptr<ModuleLibrary> library;
  // Owns every object the check makes, so pointers returned by make() stay valid until
  // runCheckChild closes and clears them.
  std::vector<std::unique_ptr<HostedModule>> objects;
  std::vector<std::string> lines;  // trace of the calls the check makes itself

  // Keeps the earliest reason, since later failures often follow from it; it always returns false,
  // so a check can write return c.fail(...).
  bool fail(const std::string& why) {
    if (detail.empty()) detail = why;
    return false;
  }
  void note(const std::string& line) {
    if (trace) lines.push_back(line);
  }
  // On failure the loader's error text becomes the detail.
  bool load() {
    std::string error;
    library = ModuleLibrary::load(path, error);
    return library ? true : fail(error);
  }
  // A module object owned by the check; closed (and its trace printed) when the check ends.
  HostedModule* make() {
    // A failed make records the factory's error and returns null; a successful one takes the
    // context's trace setting before it is stored.
    std::string error;
    auto object = HostedModule::make(*library, error);
    if (!object) {
      fail(error);
      return nullptr;
    }
    object->setTracing(trace);
    objects.push_back(std::move(object));
    return objects.back().get();
  }
};

using Setting = std::vector<std::pair<std::string, std::string>>;

// Builds the suffix for failure messages, e.g. {{"mode", "fast"}} gives " with mode=fast"; the
// empty default setting gives nothing.
std::string settingText(const Setting& setting) {
  std::string text;
  for (const auto& [pin, value] : setting) text += " with " + pin + "=" + value;
  return text;
}

// The default settings first, then every choice of every enumeration pin.
std::vector<Setting> settingVariants(HostedModule& object) {
  // Starts with one empty setting so the defaults are always tested. Each later variant sets
  // exactly one pin, so two enumeration pins with 3 and 2 choices give 1 + 3 + 2 = 6 variants, not
  // every combination.
  std::vector<Setting> variants{{}};
  for (const PinDescription& pin : object.describePins()) {
    // Only input enumerations with a choice list and a backing variable are varied; every other
    // pin is skipped.
    if (pin.direction != kvPinInput || pin.dataType != kvEnumeration || !pin.choiceList ||
        pin.variable == nullptr)
      continue;
    for (const Choice& choice : parseChoiceList(*pin.choiceList))
      variants.push_back({{pin.name, choice.name}});
  }
  return variants;
}

// Makes an object, passes pinCount to open unchanged, then sets each pin value in order; a refused
// value fails the check and returns null, while the object stays owned by the context and is
// closed later.
HostedModule* makeOpen(Context& c, const Setting& setting = {},
                       std::optional<int32_t> pinCount = std::nullopt) {
  HostedModule* object = c.make();
  if (!object) return nullptr;
  // Pins are set only after open has run.
  object->open(pinCount);
  for (const auto& [pin, value] : setting) {
    std::string error;
    if (!object->setPinValue(pin, value, error)) {
      c.fail("cannot set " + pin + "=" + value + ": " + error);
      return nullptr;
    }
  }
  return object;
}

// Why a message sent through table position `pin` breaks the rules, or "".
std::string pinProblem(HostedModule& object, int32_t pin) {
  // Tests run in order: index inside the table, position bound to a description, that description
  // an output; e.g. pin 5 of a 4-entry table reports "outside the table of 4 pins".
  const std::vector<TablePosition>& table = object.table();
  if (pin < 0 || static_cast<size_t>(pin) >= table.size())
    return "outside the table of " + std::to_string(table.size()) + " pins";
  const TablePosition& position = table[static_cast<size_t>(pin)];
  // A negative descriptionIndex marks a table slot with no description behind it.
  if (position.descriptionIndex < 0) return "an unbound table position";
  const PinDescription& description =
      object.describePins()[static_cast<size_t>(position.descriptionIndex)];
  if (description.direction != kvPinOutput) return "the input pin \"" + description.name + "\"";
  return "";
}

// Walks every message the object has sent so far, not only new ones, and fails on the first bad
// pin; when is appended to name the setting in force.
bool checkSentPins(Context& c, HostedModule& object, const std::string& when) {
  for (const SentMessage& sent : object.sent()) {
    const std::string problem = pinProblem(object, sent.pin);
    if (!problem.empty()) {
      return c.fail("message " + hex32(sent.message) + " left through pin " +
                    std::to_string(sent.pin) + ", " + problem + when);
    }
  }
  return true;
}

// One MIDI word with the timestamp it is sent at.
struct Timed {
  int32_t timestamp;
  MidiMessage message;
};

// Matched note-ons and note-offs (velocity 1-127, notes 1-127, any channel)
// with a few other channel messages between them; every note is released at the end.
std::vector<Timed> consistentStream(uint32_t seed, size_t count) {
  // The fixed seed makes the stream repeatable, so the same seed always yields the same messages.
  std::mt19937 rng(seed);
  std::vector<Timed> out;
  std::vector<unsigned> held;  // channel | note << 8
  // One flag per channel and note (16 × 128), so a held note is never struck again; e.g. channel 3
  // note 60 is index 3 * 128 + 60 = 444.
  std::vector<bool> isHeld(16 * 128, false);
  int32_t t = 0;
  auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  while (out.size() < count) {
    // Time only moves forward, by 0 to 299 per step, so the stream is in timestamp order.
    t += static_cast<int32_t>(pick(300));
    const unsigned roll = pick(100);
    // About 45% new notes, 45% releases and 10% other channel messages; with nothing held a
    // release is impossible, so a note-on is forced.
    if (roll < 45 || held.empty()) {
      const unsigned channel = pick(16), note = 1 + pick(127);
      // A clash with a held note adds no message; the loop rolls again with t already advanced.
      if (isHeld[channel * 128 + note]) continue;
      isHeld[channel * 128 + note] = true;
      held.push_back(channel | note << 8);
      // Packs status | note << 8 | velocity << 16 with velocity 1-127, so the note-on is never
      // read as a release; e.g. channel 3, note 60, velocity 100 gives 0x00643C93.
      out.push_back({t, 0x90u | channel | note << 8 | (1 + pick(127)) << 16});
    } else if (roll < 90) {
      // Releases a random held note; held and isHeld are updated together so they stay in step.
      const size_t i = pick(static_cast<unsigned>(held.size()));
      const unsigned which = held[i];
      held.erase(held.begin() + static_cast<ptrdiff_t>(i));
      isHeld[(which & 0xF) * 128 + (which >> 8)] = false;
      // which already holds channel and note in the right bytes, so OR-ing 0x80 and a release
      // velocity of 0-127 gives a complete note-off.
      out.push_back({t, 0x80u | which | pick(128) << 16});
    } else {
      static const unsigned kTypes[] = {0xA0, 0xB0, 0xC0, 0xD0, 0xE0};
      const unsigned type = kTypes[pick(5)];
      // Program change and channel pressure carry one data byte, so their second byte stays 0.
      const unsigned d2 = (type == 0xC0 || type == 0xD0) ? 0 : pick(128);
      out.push_back({t, type | pick(16) | pick(128) << 8 | d2 << 16});
    }
  }
  // Releases every note still held, 10 ticks apart after the last time, with release velocity 0;
  // checkBalanced relies on this to demand that nothing sounds at the end. The stream can
  // therefore be longer than count.
  for (unsigned which : held) out.push_back({t += 10, 0x80u | which});
  return out;
}

// Any 32-bit word at any timestamp, with note messages of every kind between.
std::vector<Timed> randomStream(uint32_t seed, size_t count) {
  std::mt19937 rng(seed);
  std::vector<Timed> out;
  for (size_t i = 0; i < count; ++i) {
    // Timestamps are full random 32-bit values, negative and out of order included.
    const auto timestamp = static_cast<int32_t>(rng());
    auto word = static_cast<MidiMessage>(rng());
    // Even positions get a low byte of 0x80-0xFF, e.g. a low byte of 0x15 becomes 0x95; odd
    // positions keep any low byte, data values included.
    if (i % 2 == 0) word = (word & 0xFFFFFF00u) | (0x80u + (word & 0x7Fu));  // a status byte
    out.push_back({timestamp, word});
  }
  return out;
}

// Delivers posted events after every message, so whatever the module posts in response is handled
// before the next message arrives.
void feed(HostedModule& object, const std::vector<Timed>& stream) {
  for (const Timed& e : stream) {
    object.sendMidi(e.timestamp, e.message);
    object.deliverPostedEvents();
  }
}

// ---------------------------------------------------------------------------
// The checks
// ---------------------------------------------------------------------------

bool checkExports(Context& c) { return c.load(); }

bool checkProperties(Context& c) {
  if (!c.load()) return false;
  const auto get = c.library->getModuleProperties();
  intptr_t marker;
  // The fill byte repeated over a pointer-sized word, which is what the host words must still hold
  // after the call.
  std::memset(&marker, 0x5A, sizeof marker);
  // Index 0 is the only one expected to answer; the others, negatives and INT32_MIN included, must
  // be refused.
  for (int32_t index : {0, 1, -1, 2, 1000, INT32_MIN}) {
    KVModuleProperties p;
    // Filling the record first makes any field the module writes show up as a change.
    std::memset(&p, 0x5A, sizeof p);
    const int32_t result = get(index, &p);
    c.note("host -> module getModuleProperties(" + std::to_string(index) +
           ") = " + std::to_string(result));
    const std::string call = "getModuleProperties(" + std::to_string(index) + ")";
    // Every index, refused ones too, must set sdkVersion.
    if (p.sdkVersion != kvSdkVersion) {
      return c.fail(call + " set sdkVersion " + std::to_string(p.sdkVersion) + ", not 2230");
    }
    if (p.hostWord1 != marker || p.hostWord2 != marker)
      return c.fail(call + " wrote the host's words at offsets 12 and 16");
    // For a refused index the whole record must match the fill except sdkVersion, compared with
    // memcmp over the full struct.
    if (index != 0) {
      KVModuleProperties untouched;
      std::memset(&untouched, 0x5A, sizeof untouched);
      untouched.sdkVersion = kvSdkVersion;
      if (result != 0) return c.fail(call + " returned " + std::to_string(result) + ", not 0");
      if (std::memcmp(&p, &untouched, sizeof p) != 0)
        return c.fail(call + " wrote more than sdkVersion");
      continue;
    }
    if (result != 1) return c.fail(call + " returned " + std::to_string(result) + ", not 1");
    if (p.name == nullptr || p.identifier == nullptr || p.helpText == nullptr)
      return c.fail(call + " left a text null");
    if (*p.name == '\0') return c.fail(call + " gave an empty name");
    // Name and identifier must be the same text, compared by content and not by pointer.
    if (std::strcmp(p.name, p.identifier) != 0)
      return c.fail("identifier \"" + std::string(p.identifier) + "\" differs from name \"" +
                    p.name + "\"");
  }
  return true;
}

bool checkDescriptor(Context& c) {
  if (!c.load()) return false;
  const auto make = c.library->makeModule();
  // Asks for module 0 of kind 1 with no host callback and host data 77, which the descriptor must
  // carry back.
  KVModuleDescriptor* d = make(0, 1, nullptr, 77);
  c.note("host -> module makeModule(0, 1, no callback, 77)");
  if (d == nullptr) return c.fail("makeModule(0, 1) without a callback made no object");
  unsigned char magic[4];
  // The magic is compared as its four bytes in memory order, not as an integer.
  std::memcpy(magic, &d->magic, 4);
  const unsigned char expected[4] = {0x4C, 0x50, 0x56, 0x4B};
  // ok keeps the first failure while the code goes on to close what it made; the else-if chain
  // stops at the first broken field.
  bool ok = true;
  if (std::memcmp(magic, expected, 4) != 0) {
    ok = c.fail("descriptor magic " + hex32(static_cast<uint32_t>(d->magic)) + ", not 0x4B56504C");
  } else if (d->version != 1) {
    ok = c.fail("descriptor version " + std::to_string(d->version) + ", not 1");
  } else if (d->hostData != 77) {
    ok = c.fail("descriptor hostData " + std::to_string(d->hostData) + ", not the 77 given");
  } else if (d->object == nullptr || d->dispatcher == nullptr || d->process == nullptr ||
             d->event == nullptr) {
    ok = c.fail("descriptor leaves object, dispatcher, process or event null");
  } else if (d->hostWord != 0 || d->hostWords[0] != 0 || d->hostWords[1] != 0 ||
             d->hostWords[2] != 0 || d->hostWords[3] != 0) {
    ok = c.fail("descriptor's host words are not 0");
  }
  // A second object is made even after a failure so the close loop handles both; it must differ
  // from the first in both descriptor and object address.
  KVModuleDescriptor* second = make(0, 1, nullptr, 78);
  if (ok && (second == nullptr || second == d || second->object == d->object))
    ok = c.fail("a second makeModule(0, 1) did not make a new object");
  if (ok) {
    // Without a callback the object opens without a pin table and works on.
    c.note("host -> module dispatcher(opcode 0) without a callback");
    // Open, a note-on event and a process call must all work with no callback; this part fails the
    // check only by crashing the child.
    d->dispatcher(d, kvOpen, 0, 0, nullptr, 0.0f);
    KVEvent note{0, kvEventMidi, 0x00643C90, 0, 0, 0};
    c.note("host -> module event(type 2, data 0x00643C90) without a callback");
    d->event(d->object, &note);
    c.note("host -> module process(offset 0, frames 64) without a callback");
    d->process(d->object, 0, 64);
  }
  // Closes second before d, skipping a null one; a close that does not return 1 fails the check.
  for (KVModuleDescriptor* each : {second, d}) {
    if (each == nullptr) continue;
    const int32_t closed = each->dispatcher(each, kvClose, 0, 0, nullptr, 0.0f);
    c.note("host -> module dispatcher(opcode 1) = " + std::to_string(closed));
    if (ok && closed != 1) ok = c.fail("close (opcode 1) returned " + std::to_string(closed));
  }
  if (!ok) return false;
  // Any index but 0 and any kind but 1 must give no object; an object given anyway is closed
  // before the check fails.
  const std::pair<int32_t, int32_t> refused[] = {{1, 1}, {-1, 1}, {0, 0}, {0, 2}, {0, -1}};
  for (const auto& [index, kind] : refused) {
    KVModuleDescriptor* object = make(index, kind, nullptr, 0);
    c.note("host -> module makeModule(" + std::to_string(index) + ", " + std::to_string(kind) +
           ")");
    if (object != nullptr) {
      object->dispatcher(object, kvClose, 0, 0, nullptr, 0.0f);
      return c.fail("makeModule(" + std::to_string(index) + ", " + std::to_string(kind) +
                    ") made an object");
    }
  }
  return true;
}

bool checkDescriptions(Context& c) {
  if (!c.load()) return false;
  HostedModule* object = c.make();
  if (!object) return false;
  const std::vector<PinDescription>& pins = object->describePins();
  std::set<std::string> names;
  for (const PinDescription& pin : pins) {
    const std::string which = "description " + std::to_string(pin.descriptionIndex);
    if (pin.name.empty()) return c.fail(which + " has no name");
    // set::insert reports a repeated name through its second member.
    if (!names.insert(pin.name).second)
      return c.fail(which + " repeats the name \"" + pin.name + "\"");
    if (pin.direction != kvPinInput && pin.direction != kvPinOutput)
      return c.fail(which + " has direction " + std::to_string(pin.direction));
    if (pin.dataType == kvEnumeration) {
      if (!pin.choiceList) return c.fail(which + " is an enumeration without a choice list");
      const std::vector<Choice> choices = parseChoiceList(*pin.choiceList);
      if (choices.empty())
        return c.fail(which + " has the unreadable choice list \"" + *pin.choiceList + "\"");
    }
    // A default is tried only on pins the host can set, each on a fresh object so earlier defaults
    // have no effect. A failed make leaves probe null but records the detail, so the check still
    // fails in runCheckChild.
    if (pin.defaultValue && pin.variable != nullptr) {
      HostedModule* probe = c.make();
      std::string error;
      if (probe && !probe->setPinValue(pin.name, *pin.defaultValue, error))
        return c.fail(which + " has a default the host cannot read: " + error);
    }
  }
  // The refusal past the last description, and of any other index, leaves the record alone.
  const auto count = static_cast<int32_t>(pins.size());
  // Asks for indexes past the end and far out of range; each must return 0 and leave the filled
  // record byte for byte unchanged.
  for (int32_t index : {count, count + 1, -1, 65536, INT32_MIN, INT32_MAX}) {
    KVPinProperties record, untouched;
    std::memset(&record, 0x5A, sizeof record);
    std::memset(&untouched, 0x5A, sizeof untouched);
    const int32_t result = object->dispatch(kvDescribePin, index, 0, &record);
    if (result != 0) {
      return c.fail("description " + std::to_string(index) + " was given (result " +
                    std::to_string(result) + ") past the last one, " + std::to_string(count - 1));
    }
    if (std::memcmp(&record, &untouched, sizeof record) != 0)
      return c.fail("refusing description " + std::to_string(index) + " wrote the record");
  }
  // Asking again gives the same description.
  for (const PinDescription& pin : pins) {
    // Zero-initialised so an unset name stays null; only name and data type are compared with the
    // earlier description.
    KVPinProperties record{};
    if (object->dispatch(kvDescribePin, pin.descriptionIndex, 0, &record) != 1 ||
        record.name == nullptr || pin.name != record.name || record.dataType != pin.dataType)
      return c.fail("description " + std::to_string(pin.descriptionIndex) +
                    " changed when asked again");
  }
  return true;
}

bool checkInertOpcodes(Context& c) {
  if (!c.load()) return false;
  HostedModule* object = c.make();
  if (!object) return false;
  // Phase 0 runs before open and phase 1 after it, so each opcode is tried in both states of the
  // same object.
  for (int phase = 0; phase < 2; ++phase) {
    if (phase == 1) object->open();
    for (int32_t opcode : {4, 5, 7, 9, 10, 11, 14, -1, 15, 100, INT32_MIN, INT32_MAX}) {
      // Copy of the descriptor taken before the call and compared byte for byte afterwards.
      const KVModuleDescriptor before = *object->descriptor();
      object->clearHostCalls();
      const size_t sent = object->sent().size();
      // Each listed opcode must be a no-op: return 0, call nothing on the host, send nothing and
      // leave the descriptor as it was.
      const int32_t result = object->dispatch(opcode, 1, 1, nullptr, 0.5f);
      const std::string call =
          "opcode " + std::to_string(opcode) + (phase ? " after open" : " before open");
      if (result != 0) return c.fail(call + " returned " + std::to_string(result));
      if (!object->hostCalls().empty())
        return c.fail(call + " called the host (opcode " +
                      std::to_string(object->hostCalls().front().opcode) + ")");
      if (object->sent().size() != sent) return c.fail(call + " sent a message");
      if (std::memcmp(&before, object->descriptor(), sizeof before) != 0)
        return c.fail(call + " changed the descriptor");
    }
  }
  return true;
}

bool checkOpcode13(Context& c) {
  if (!c.load()) return false;
  HostedModule* a = c.make();
  // b is made only if a was, so a null b covers both failures.
  HostedModule* b = a ? c.make() : nullptr;
  if (!b) return false;
  // Returns the record an object gives for opcode 13 after checking its layout, or null after
  // recording why.
  auto ask = [&](HostedModule* object, const char* which) -> KVProcessFunctionInfo* {
    KVProcessFunctionInfo* full = nullptr;
    const int32_t result = object->dispatch(kvProcessFunctionInfo, 0, 0, &full);
    KVProcessFunctionInfo* info = nullptr;
#if KV_32BIT
    // On a 32-bit build the record address comes back as the return value and the pointer argument
    // must stay untouched.
    if (full != nullptr) {
      c.fail(std::string("opcode 13 for object ") + which + " wrote through its pointer");
      return nullptr;
    }
    info = reinterpret_cast<KVProcessFunctionInfo*>(static_cast<intptr_t>(result));
#else
    // On a 64-bit build the address is stored through the pointer, and the returned int must equal
    // its low 32 bits.
    info = full;
    if (static_cast<int32_t>(reinterpret_cast<intptr_t>(full)) != result) {
      c.fail(std::string("opcode 13 for object ") + which +
             " returned other than the low 32 bits of the address it stored");
      return nullptr;
    }
#endif
    if (info == nullptr) {
      c.fail(std::string("opcode 13 for object ") + which + " gave no record");
      return nullptr;
    }
    // The record must read {1, sizeof(KVProcessFunction), function, 0}.
    if (info->one != 1 || info->size != static_cast<int32_t>(sizeof(KVProcessFunction)) ||
        info->zero != 0 || info->function == nullptr) {
      c.fail("opcode 13 record {" + std::to_string(info->one) + ", " + std::to_string(info->size) +
             ", function, " + std::to_string(info->zero) + "} is not {1, " +
             std::to_string(sizeof(KVProcessFunction)) + ", function, 0}");
      return nullptr;
    }
    const KVProcessFunction& f = *info->function;
    // The function entry must point at the descriptor's own process routine with its other fields
    // zero.
    if (f.routine != object->descriptor()->process || f.adjust != 0 || f.extra1 != 0 ||
        f.extra2 != 0) {
      c.fail(std::string("opcode 13 for object ") + which +
             " names a process function other than the descriptor's");
      return nullptr;
    }
    return info;
  };
  // Tried before and after opening both objects.
  for (int phase = 0; phase < 2; ++phase) {
    if (phase == 1) {
      a->open();
      b->open();
    }
    KVProcessFunctionInfo* first = ask(a, "a");
    if (!first) return false;
    // Saved now because after asking b the shared record already shows b's entry.
    const KVProcessFunction* functionOfA = first->function;
    KVProcessFunctionInfo* second = ask(b, "b");
    if (!second) return false;
    // Both objects must get the same record address, yet its function entry must change to b's.
    if (second != first) return c.fail("opcode 13 gave two objects two different records");
    if (second->function == functionOfA)
      return c.fail("opcode 13 for a second object still names the first object's function");
  }
  return true;
}

bool checkOpenCalls(Context& c) {
  if (!c.load()) return false;
  // Runs once with no pin count and once with a pin count of 0, each on a fresh object.
  for (std::optional<int32_t> count : {std::optional<int32_t>{}, std::optional<int32_t>{0}}) {
    HostedModule* object = c.make();
    if (!object) return false;
    // Descriptions are fetched and host calls cleared first, so the recorded calls are those made
    // by open alone.
    object->describePins();
    object->clearHostCalls();
    object->open(count);
    const std::vector<HostCall>& calls = object->hostCalls();
    const std::string when = count ? " (pin count 0)" : "";
    if (calls.empty() || calls.front().opcode != hostPinCount)
      return c.fail("open did not ask hostPinCount (14) first" + when);
    // Expected hostAudioBuffer requests: one per audio pin that is a duplicate in the table or has
    // no variable.
    int32_t audioPins = 0;
    for (const TablePosition& position : object->table()) {
      if (position.descriptionIndex < 0) continue;
      const PinDescription& pin =
          object->describePins()[static_cast<size_t>(position.descriptionIndex)];
      if (pin.dataType == kvAudio && (position.duplicate || pin.variable == nullptr)) ++audioPins;
    }
    // After the first call only hostAudioBuffer may appear, with hostProcessFunctionChanged
    // allowed last; e.g. hostPinCount, hostAudioBuffer, hostProcessFunctionChanged passes, while
    // hostPinCount, hostProcessFunctionChanged, hostAudioBuffer fails at call 2 of 3.
    for (size_t i = 1; i < calls.size(); ++i) {
      const int32_t opcode = calls[i].opcode;
      const bool last = i + 1 == calls.size();
      if (opcode == hostProcessFunctionChanged && last) continue;
      if (opcode == hostAudioBuffer) continue;
      return c.fail("open called the host with opcode " + std::to_string(opcode) + " as call " +
                    std::to_string(i + 1) + " of " + std::to_string(calls.size()) + when);
    }
    if (object->countHostCalls(hostPinCount) != 1)
      return c.fail("open asked hostPinCount more than once" + when);
    if (object->countHostCalls(hostAudioBuffer) != audioPins) {
      return c.fail("open asked hostAudioBuffer " +
                    std::to_string(object->countHostCalls(hostAudioBuffer)) + " times for " +
                    std::to_string(audioPins) + " audio pins" + when);
    }
    // Needed because the loop above also passes a sequence with no closing
    // hostProcessFunctionChanged.
    if (calls.back().opcode != hostProcessFunctionChanged)
      return c.fail("open did not end with hostProcessFunctionChanged (22)" + when);
  }
  return true;
}

bool checkProcessEntry(Context& c) {
  if (!c.load()) return false;
  HostedModule* object = c.make();
  if (!object) return false;
  object->clearHostCalls();
  // Before open the process entry must not call the host at all.
  object->process(64);
  if (!object->hostCalls().empty())
    return c.fail("the process entry before open called the host (opcode " +
                  std::to_string(object->hostCalls().front().opcode) + ")");
  object->open();
  // After open every call must make exactly one hostIdle with index, value and pointer all 0,
  // including calls with 0 or negative frame counts.
  for (int32_t frames : {0, 1, 64, 1024, 4096, -1}) {
    object->clearHostCalls();
    object->process(frames);
    const std::vector<HostCall>& calls = object->hostCalls();
    if (calls.size() != 1 || calls[0].opcode != hostIdle || calls[0].index != 0 ||
        calls[0].value != 0 || calls[0].pointer != 0)
      return c.fail("a process call with " + std::to_string(frames) +
                    " frames did not send exactly one hostIdle (10)");
  }
  if (!object->sent().empty()) return c.fail("the process entry sent a message");
  return true;
}

bool checkIgnoredEvents(Context& c) {
  if (!c.load()) return false;
  HostedModule* object = makeOpen(c);
  if (!object) return false;
  std::vector<KVEvent> events;
  // Every event type listed here must be ignored; the MIDI and deferred-call types are left out.
  for (int32_t type : {1, 3, 4, 5, 20, 22, 99, -1, INT32_MAX})
    events.push_back({10, type, 0x00643C90, 7, 1, 0});
  // Deferred calls whose target is not a known handle must be ignored too.
  for (int32_t target : {0, 9, 100, -1, INT32_MIN})
    events.push_back({10, kvEventDeferredCall, 0, 0, target, 0});
  for (const KVEvent& event : events) {
    const KVModuleDescriptor before = *object->descriptor();
    object->clearHostCalls();
    object->sendEvent(event);
    const std::string which =
        "event type " + std::to_string(event.type) +
        (event.type == kvEventDeferredCall ? " with unknown handle " + std::to_string(event.target)
                                           : "");
    // Ignoring means no host call and a descriptor unchanged byte for byte.
    if (!object->hostCalls().empty())
      return c.fail(which + " called the host (opcode " +
                    std::to_string(object->hostCalls().front().opcode) + ")");
    if (std::memcmp(&before, object->descriptor(), sizeof before) != 0)
      return c.fail(which + " changed the descriptor");
  }
  return true;
}

bool checkPinStatus(Context& c) {
  if (!c.load()) return false;
  HostedModule* object = makeOpen(c);
  if (!object) return false;
  const std::vector<TablePosition>& table = object->table();
  // Sends statuses 0 to 3 and -1 with value 5 to each bound table position, delivering posted
  // events after each one.
  for (size_t pin = 0; pin < table.size(); ++pin) {
    if (table[pin].descriptionIndex < 0) continue;
    for (int32_t status : {0, 1, 2, 3, -1}) {
      object->sendPinStatus(static_cast<int32_t>(pin), status, 5);
      object->deliverPostedEvents();
    }
  }
  // A MIDI stream afterwards shows whether the status events left the object sending through bad
  // pins.
  feed(*object, consistentStream(7, 200));
  return checkSentPins(c, *object, " after pin-status events");
}

// Per output pin and note number, note-ons and note-offs must pair up in the
// order they were sent, and nothing may still sound at the end.
bool checkBalanced(Context& c, HostedModule& object, const std::string& when) {
  // Sounding notes per (pin, note); the channel is not part of the key.
  std::map<std::pair<int32_t, unsigned>, int> sounding;
  for (const SentMessage& sent : object.sent()) {
    const unsigned type = sent.message & 0xF0, note = (sent.message >> 8) & 0xFF;
    // A note-on with velocity 0 counts as a release, as in MIDI.
    const bool on = type == 0x90 && ((sent.message >> 16) & 0xFF) != 0;
    const bool off = type == 0x80 || (type == 0x90 && !on);
    if (on) ++sounding[{sent.pin, note}];
    // operator[] starts a missing key at 0, so a note-off with no earlier note-on drops it to -1
    // and fails; a note-on then note-off of note 60 through pin 2 leaves 0.
    if (off && --sounding[{sent.pin, note}] < 0) {
      return c.fail("note-off for note " + std::to_string(note) + " through pin " +
                    std::to_string(sent.pin) + " without a note-on before it" + when);
    }
  }
  // A count above 0 means a note-on was never matched, although the input released every note.
  for (const auto& [key, count] : sounding) {
    if (count > 0) {
      return c.fail("note " + std::to_string(key.second) + " left sounding on pin " +
                    std::to_string(key.first) + " after every note was released" + when);
    }
  }
  return true;
}

bool checkConsistentMidi(Context& c) {
  if (!c.load()) return false;
  // Made only to read descriptions for settingVariants; it is never opened.
  HostedModule* probe = c.make();
  if (!probe) return false;
  // Each variant gets its own seed, 1, 2, 3 and so on, so streams differ between variants but
  // repeat between runs.
  uint32_t seed = 1;
  for (const Setting& setting : settingVariants(*probe)) {
    HostedModule* object = makeOpen(c, setting);
    if (!object) return false;
    // 20000 generated messages plus the closing releases.
    feed(*object, consistentStream(seed++, 20000));
    const std::string when = settingText(setting);
    if (!checkSentPins(c, *object, when) || !checkBalanced(c, *object, when)) return false;
  }
  return true;
}

bool checkRandomMidi(Context& c) {
  if (!c.load()) return false;
  HostedModule* probe = c.make();
  if (!probe) return false;
  // Seeds start at 100 so these streams differ from the consistent ones.
  uint32_t seed = 100;
  for (const Setting& setting : settingVariants(*probe)) {
    HostedModule* object = makeOpen(c, setting);
    if (!object) return false;
    feed(*object, randomStream(seed++, 20000));
    // Random input cannot be expected to balance, so only the output pins are checked.
    if (!checkSentPins(c, *object, settingText(setting))) return false;
  }
  return true;
}

bool checkPinCounts(Context& c) {
  if (!c.load()) return false;
  HostedModule* probe = c.make();
  if (!probe) return false;
  const auto n = static_cast<int32_t>(probe->describePins().size());
  // The set drops repeats, e.g. n = 4 gives -1, 0, 1, 2, 3, 4, 5, 9 and n = 0 gives only -1, 0, 1.
  std::set<int32_t> counts = {-1, 0, 1, n / 2, n - 1, n, n + 1, 2 * n + 1};
  for (int32_t count : counts) {
    HostedModule* object = makeOpen(c, {}, count);
    if (!object) return false;
    // Seeds come from the count, so count 4 uses 1004 for the consistent stream and 2004 for the
    // random one.
    feed(*object, consistentStream(static_cast<uint32_t>(count + 1000), 2000));
    feed(*object, randomStream(static_cast<uint32_t>(count + 2000), 2000));
    const std::string when =
        " with a pin count of " + std::to_string(count) + " (" + std::to_string(n) + " described)";
    if (!checkSentPins(c, *object, when)) return false;
    // Closed right away so the next count starts with no other object open.
    object->close();
  }
  return true;
}

bool checkManyObjects(Context& c) {
  if (!c.load()) return false;
  constexpr int kObjects = 128;
  std::vector<HostedModule*> objects;
  std::vector<std::vector<Timed>> streams;
  std::set<KVModuleDescriptor*> descriptors;
  std::set<void*> addresses;
  // Opens all 128 objects first so they are alive at once; each stream gets its own seed from 5000
  // up.
  for (int k = 0; k < kObjects; ++k) {
    HostedModule* object = makeOpen(c);
    if (!object) return false;
    objects.push_back(object);
    descriptors.insert(object->descriptor());
    addresses.insert(object->descriptor()->object);
    streams.push_back(consistentStream(static_cast<uint32_t>(5000 + k), 300));
  }
  // Both sets must reach 128 entries, so no two objects share a descriptor or an object address.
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
    // Copy of each object's output, compared later with a lone run of the same stream.
    together.push_back(object->sent());
  }
  // Closes odd indexes from 127 down, then even ones from 0 up, so objects are not released in
  // creation order.
  for (int k = kObjects - 1; k >= 0; k -= 2) objects[static_cast<size_t>(k)]->close();
  for (int k = 0; k < kObjects; k += 2) objects[static_cast<size_t>(k)]->close();
  // Each stream alone in a fresh object must give the same output.
  for (int k = 0; k < kObjects; ++k) {
    // A fresh object per stream; its sent messages must equal the recorded copy element by
    // element.
    HostedModule* alone = makeOpen(c);
    if (!alone) return false;
    feed(*alone, streams[static_cast<size_t>(k)]);
    if (alone->sent() != together[static_cast<size_t>(k)])
      return c.fail("object " + std::to_string(k) +
                    " sent other messages beside other objects than alone");
    alone->close();
  }
  return true;
}

bool checkOutputPins(Context& c) {
  if (!c.load()) return false;
  HostedModule* probe = c.make();
  if (!probe) return false;
  // Sample first data bytes, in range and past it.
  const unsigned firstBytes[] = {0,  1,  35,  36,  47,  48,  59,  60,  64,
                                 71, 72, 100, 127, 128, 150, 199, 200, 255};
  for (const Setting& setting : settingVariants(*probe)) {
    HostedModule* object = makeOpen(c, setting);
    if (!object) return false;
    int32_t t = 0;
    // Every status byte with each sample first byte, four second bytes and two top bytes: 256 × 18
    // × 4 × 2 = 36864 messages at timestamps 0 to 36863.
    for (unsigned status = 0; status < 256; ++status)
      for (unsigned d1 : firstBytes)
        for (unsigned d2 : {0u, 64u, 127u, 200u})
          for (unsigned top : {0u, 0x5Au})
            object->sendMidi(t++, status | d1 << 8 | d2 << 16 | top << 24);
    // Only the pins the output leaves through are judged, not what it contains.
    if (!checkSentPins(c, *object, settingText(setting))) return false;
  }
  return true;
}

// A check's name as used with --run-check and the function that runs it.
struct CheckEntry {
  const char* name;
  bool (*run)(Context&);
};

// validateModules runs these in this order; exports comes first, and its failure makes the rest
// skipped.
const CheckEntry kChecks[] = {
    {"exports", checkExports},
    {"properties", checkProperties},
    {"descriptor", checkDescriptor},
    {"descriptions", checkDescriptions},
    {"inert-opcodes", checkInertOpcodes},
    {"opcode-13", checkOpcode13},
    {"open-calls", checkOpenCalls},
    {"process-entry", checkProcessEntry},
    {"ignored-events", checkIgnoredEvents},
    {"pin-status", checkPinStatus},
    {"consistent-midi", checkConsistentMidi},
    {"random-midi", checkRandomMidi},
    {"pin-counts", checkPinCounts},
    {"many-objects", checkManyObjects},
    {"output-pins", checkOutputPins},
};

// Scans line by line and returns the first line containing "ERROR:" or "runtime error", or an
// empty string; a last line without a newline is still scanned.
std::string firstSanitizerLine(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find("ERROR:") != std::string::npos || line.find("runtime error") != std::string::npos)
      return line;
    start = end + 1;
  }
  return "";
}

#if defined(_WIN32)
// Ignores the exception record; its return value alone decides how the crash ends.
LONG WINAPI endOnCrash(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }
#endif

}  // namespace

// Names come out in kChecks order.
std::vector<std::string> checkNames() {
  std::vector<std::string> names;
  for (const CheckEntry& check : kChecks) names.push_back(check.name);
  return names;
}

int runCheckChild(const std::string& check, const std::string& path, bool trace) {
#if defined(_WIN32)
  // A crash ends this process with the exception code, without a dialog.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(endOnCrash);
#endif
  const CheckEntry* entry = nullptr;
  // Exact name match; an unknown name is reported on stderr with exit code 2.
  for (const CheckEntry& each : kChecks)
    if (check == each.name) entry = &each;
  if (!entry) {
    std::fprintf(stderr, "kvhost: unknown check '%s'\n", check.c_str());
    return 2;
  }
  Context c;
  c.path = path;
  c.trace = trace;
  // Both the return value and an empty detail are required, since a check can record a failure
  // through fail() and still return true.
  const bool passed = entry->run(c) && c.detail.empty();
  // Every object still open is closed before any output, whether the check passed or not.
  for (auto& object : c.objects)
    if (!object->isClosed()) object->close();
  for (const std::string& line : c.lines) std::printf("%s\n", line.c_str());
  for (size_t i = 0; trace && i < c.objects.size(); ++i) {
    std::printf("object %zu:\n", i + 1);
    for (const std::string& line : c.objects[i]->trace()) std::printf("  %s\n", line.c_str());
  }
  // Clearing destroys the objects before the result line is printed and the process exits.
  c.objects.clear();
  // validateModules picks this line out of the output as the failure reason.
  if (!passed) std::printf("!detail %s\n", c.detail.c_str());
  std::fflush(stdout);
  return passed ? 0 : kCheckFailed;
}

int validateModules(const std::vector<std::string>& paths,
                    const std::vector<std::string>& shownNames, bool trace) {
  const std::string self = currentExecutable();
  bool anyFailed = false;
  for (size_t m = 0; m < paths.size(); ++m) {
    // The shown name is printed alone when it equals the path, otherwise with the path in
    // brackets.
    if (shownNames[m] == paths[m]) {
      std::printf("%s\n", paths[m].c_str());
    } else {
      std::printf("%s (%s)\n", shownNames[m].c_str(), paths[m].c_str());
    }
    std::fflush(stdout);
    int passed = 0, failed = 0, skipped = 0;
    for (const CheckEntry& check : kChecks) {
      // Once a check has failed with none passed, every later check except exports is skipped;
      // since exports runs first, its failure skips all the others.
      if (failed > 0 && std::strcmp(check.name, "exports") != 0 && passed == 0) {
        std::printf("  skip  %s\n", check.name);
        ++skipped;
        continue;
      }
      std::vector<std::string> args = {"--run-check", check.name, paths[m]};
      if (trace) args.push_back("--trace");
      // Runs this executable again as the child, with 300 passed as runProcess's limit.
      const ProcessResult result = runProcess(self, args, {}, 300);
      std::string detail, output;
      size_t start = 0;
      while (start < result.out.size()) {
        size_t end = result.out.find('\n', start);
        if (end == std::string::npos) end = result.out.size();
        const std::string line = result.out.substr(start, end - start);
        // A line starting with "!detail " is the reason, minus its 8-character prefix; every other
        // line is kept, indented, for trace output.
        if (line.rfind("!detail ", 0) == 0) {
          detail = line.substr(8);
        } else {
          output += "    " + line + "\n";
        }
        start = end + 1;
      }
      if (result.exitedWith(0)) {
        std::printf("  ok    %s\n", check.name);
        ++passed;
      } else {
        // A nonzero exit other than kCheckFailed, or kCheckFailed with no detail line, counts as a
        // crash; the process result and the first sanitizer line of stderr then form the reason.
        if (!result.exitedWith(kCheckFailed) || detail.empty()) {
          detail = "crashed: " + result.describe();
          const std::string report = firstSanitizerLine(result.err);
          if (!report.empty()) detail += ": " + report;
        }
        std::printf("  FAIL  %s: %s\n", check.name, detail.c_str());
        ++failed;
      }
      // With tracing, the child's other output and all of its stderr follow the result line.
      if (trace) {
        std::fputs(output.c_str(), stdout);
        if (!result.err.empty()) std::fputs(result.err.c_str(), stdout);
      }
      std::fflush(stdout);
    }
    // Skipped checks count in neither total, e.g. a failed exports gives 0 of 15 checks passed, 1
    // failed, 14 skipped.
    std::printf("%s: %d of %zu checks passed, %d failed%s\n", shownNames[m].c_str(), passed,
                std::size(kChecks), failed,
                skipped ? (", " + std::to_string(skipped) + " skipped").c_str() : "");
    // The return is 1 if any module failed a check, otherwise 0.
    anyFailed = anyFailed || failed > 0;
  }
  std::fflush(stdout);
  return anyFailed ? 1 : 0;
}

}  // namespace kvhost
