/*
 * Converts MIDI messages to and from a text form with one event per line. formatLine writes the
 * timestamp, pin index, quoted pin name and the message in words (note names, 1-based channel), or
 * as raw hex when the message fits no known kind. parseEventList reads such lines back into timed
 * messages; the pin columns are optional. It stops at the first bad line and reports it by number.
 * The kKinds table drives both directions: it gives each kind's name, whether its first data byte
 * is a note, and the key, if any, for its second value.
 */
#include "event_list.h"

#include <cstdio>
#include <optional>

#include "message_text.h"
#include "midi.h"
#include "text_fields.h"

namespace kvhost {

namespace {

// Indexed by note % 12, so 0 is C. Only sharp spellings are written.
const char* const kNoteLetters[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                      "F#", "G",  "G#", "A",  "A#", "B"};

struct Kind {
  unsigned type;
  const char* name;
  const char* valueKey;  // the key of the second data byte, or null for one-byte messages
  bool noteFirst;        // the first data byte is a note
};
// formatMessage takes the entry whose type matches; parseEventList takes the one whose name
// matches. Names and types are each unique.
const Kind kKinds[] = {
    {kvmidi::noteOff, "note-off", "velocity", true},
    {kvmidi::noteOn, "note-on", "velocity", true},
    {kvmidi::polyPressure, "poly-pressure", "value", true},
    {kvmidi::controlChange, "control-change", "value", false},
    {kvmidi::programChange, "program-change", nullptr, false},
    {kvmidi::channelPressure, "channel-pressure", nullptr, false},
    {kvmidi::pitchBend, "pitch-bend", nullptr, false},
};

// Escaping the quote and the backslash lets splitWords read the name back unchanged. A line break
// becomes a space because it would end the event's line. For example, a"b is written as "a\"b".
std::string quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += (c == '\n' || c == '\r') ? ' ' : c;
  }
  return out + "\"";
}

// Splits one line into words; a double-quoted word may hold spaces and the
// escapes \" and \\. Returns false on an unterminated quote.
bool splitWords(std::string_view line, std::vector<std::string>& words, std::string& error) {
  // A '#' starts a comment only at the start of a word. Inside a word (C#4) or inside quotes it is
  // kept.
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      // The kept leading quote lets parseEventList tell a quoted pin name from a bare word.
      std::string word = "\"";  // the leading quote marks it as a quoted word
      ++i;
      for (;;) {
        if (i >= line.size()) {
          error = "unterminated quoted text";
          return false;
        }
        char q = line[i++];
        if (q == '"') break;
        // A backslash that ends the line is kept as is; the next pass then finds no closing quote
        // and reports it.
        if (q == '\\' && i < line.size()) q = line[i++];
        word += q;
      }
      words.push_back(std::move(word));
    } else {
      const size_t start = i;
      // A bare word also ends at a quote, so abc"d" gives abc and then the quoted word d.
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
             line[i] != '"')
        ++i;
      words.emplace_back(line.substr(start, i - start));
    }
  }
  return true;
}

// A decimal (or 0x hexadecimal) integer within [low, high], nothing else.
std::optional<int64_t> integerIn(std::string_view word, int64_t low, int64_t high) {
  long long value = 0;
  if (!parseInteger(word, low, high, value, IntegerBase::decimalOrHex)) return std::nullopt;
  return value;
}

// Accepts a number from 0 to 127, or a letter (either case), an optional # or lowercase b, and an
// octave from -1 to 9. For example, F#3 is (3+1)*12+5+1 = 54 and G9 is 127, while G#9 (128) and
// Cb-1 (-1) are rejected.
std::optional<int> parseNote(const std::string& word) {
  if (auto n = integerIn(word, 0, 127)) return static_cast<int>(*n);
  if (word.empty()) return std::nullopt;
  static const int kSemitone[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  char letter = word[0];
  if (letter >= 'a' && letter <= 'g') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'G') return std::nullopt;
  int semitone = kSemitone[letter - 'A'];
  size_t i = 1;
  if (i < word.size() && word[i] == '#') {
    ++semitone;
    ++i;
  } else if (i < word.size() && word[i] == 'b') {
    --semitone;
    ++i;
  }
  const auto octave = integerIn(word.substr(i), -1, 9);
  if (!octave) return std::nullopt;
  const int64_t note = (*octave + 1) * 12 + semitone;
  if (note < 0 || note > 127) return std::nullopt;
  return static_cast<int>(note);
}

// A word as an error message shows it.
std::string shown(const std::string& word) { return excerpt(word); }

}  // namespace

std::string noteName(int note) {
  // Octave -1 starts at note 0: 60 gives C4 (60/12 - 1 = 4) and 0 gives C-1.
  return std::string(kNoteLetters[note % 12]) + std::to_string(note / 12 - 1);
}

std::string formatMessage(MidiMessage message) {
  const unsigned d1 = kvmidi::data1Of(message);
  const unsigned d2 = kvmidi::data2Of(message);
  const unsigned type = kvmidi::typeOf(message);
  std::string channel = " channel ";
  channel += std::to_string(kvmidi::channelOf(message) + 1);
  for (const Kind& kind : kKinds) {
    // A kind matches only when the top byte is zero and both data bytes are 7-bit; anything else
    // falls through to raw.
    if (kind.type != type || kvmidi::topByteOf(message) != 0 || d1 > 127 || d2 > 127) continue;
    if (type == kvmidi::pitchBend) {
      // Pitch bend is handled before the second-byte check because its value spans both data bytes
      // and is shown signed.
      return std::string("pitch-bend ") + std::to_string(kvmidi::pitchBendOf(message)) + channel;
    }
    // A one-byte kind with a non-zero second byte has no text form, so it is written raw.
    if (!kind.valueKey && d2 != 0) break;
    std::string text = std::string(kind.name) + " ";
    text += kind.noteFirst ? noteName(static_cast<int>(d1)) : std::to_string(d1);
    if (kind.valueKey) text += std::string(" ") + kind.valueKey + " " + std::to_string(d2);
    return text + channel;
  }
  char raw[24];
  // Eight hex digits with 0x, which integerIn reads back when parsing raw.
  std::snprintf(raw, sizeof raw, "raw 0x%08lX", static_cast<unsigned long>(message));
  return raw;
}

std::string formatLine(int32_t timestamp, int32_t pin, const std::string& pinName,
                       MidiMessage message) {
  return std::to_string(timestamp) + " " + std::to_string(pin) + " " + quote(pinName) + " " +
         formatMessage(message);
}

bool parseEventList(std::string_view text, std::vector<midi::TimedMessage>& out,
                    std::string& error) {
  // On failure, out keeps the events of the lines before the bad one.
  out.clear();
  size_t lineNumber = 0;
  std::vector<std::string> words;
  // A last line without its newline is a line; the empty piece after a final
  // newline is not.
  std::vector<std::string_view> lines = splitText(text, '\n');
  if (!text.empty() && text.back() == '\n') lines.pop_back();
  for (const std::string_view line : lines) {
    ++lineNumber;
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    auto fail = [&](const std::string& what) {
      error = where + what;
      return false;
    };
    for (char c : line) {
      if (c == '\0') return fail("NUL byte in text");
    }

    words.clear();
    std::string splitError;
    if (!splitWords(line, words, splitError)) return fail(splitError);
    if (words.empty()) continue;

    size_t w = 0;
    const auto timestamp = integerIn(words[w], INT32_MIN, INT32_MAX);
    if (!timestamp) return fail("timestamp '" + shown(words[w]) + "' is not a 32-bit integer");
    ++w;
    // Optional pin columns: an index, then an optional quoted name.
    if (w < words.size() && integerIn(words[w], INT32_MIN, INT32_MAX)) ++w;
    if (w < words.size() && !words[w].empty() && words[w][0] == '"') ++w;
    if (w >= words.size()) return fail("message missing after timestamp");
    const std::string& keyword = words[w++];
    // Returns the next word, or sets an error naming the missing item and the keyword it follows.
    auto need = [&](const char* what) -> const std::string* {
      if (w >= words.size()) {
        error = where + what + " missing after '" + shown(keyword) + "'";
        return nullptr;
      }
      return &words[w++];
    };

    MidiMessage message = 0;
    if (keyword == "raw") {
      const std::string* word = need("32-bit value");
      if (!word) return false;
      // A raw value may hold any 32 bits; it is not checked as MIDI.
      const auto value = integerIn(*word, 0, UINT32_MAX);
      if (!value) return fail("raw value '" + shown(*word) + "' is not a 32-bit unsigned number");
      message = static_cast<MidiMessage>(*value);
    } else {
      const Kind* kind = nullptr;
      for (const Kind& k : kKinds)
        if (keyword == k.name) kind = &k;
      if (!kind) return fail("unknown message '" + shown(keyword) + "'");
      const std::string* first = need("value");
      if (!first) return false;
      // Defaults: velocity 100 for note-on, 0 for every other second byte, and channel 1.
      int d1 = 0, d2 = kind->type == kvmidi::noteOn ? 100 : 0, channel = 1;
      if (kind->noteFirst) {
        const auto note = parseNote(*first);
        if (!note)
          return fail("note '" + shown(*first) + "' is not 0-127 or a name like C4 or F#3");
        d1 = *note;
      } else if (kind->type == kvmidi::pitchBend) {
        const auto bend = integerIn(*first, -8192, 8191);
        if (!bend) return fail("pitch bend '" + shown(*first) + "' is not -8192 to 8191");
        // Channel 0 here only splits the bend into two 7-bit bytes; channelMessage sets the real
        // channel below.
        const MidiMessage bent = kvmidi::pitchBendMessage(0, static_cast<int32_t>(*bend));
        d1 = static_cast<int>(kvmidi::data1Of(bent));
        d2 = static_cast<int>(kvmidi::data2Of(bent));
      } else {
        const auto value = integerIn(*first, 0, 127);
        if (!value) return fail("value '" + shown(*first) + "' is not 0-127");
        d1 = static_cast<int>(*value);
      }
      // Keys may come in any order, and a repeated key overwrites the earlier value. Pitch bend
      // has no value key, so only channel may follow it.
      while (w < words.size()) {
        const std::string key = words[w++];
        const bool isChannel = key == "channel";
        if (!isChannel && !(kind->valueKey && key == kind->valueKey))
          return fail("unexpected '" + shown(key) + "' in " + keyword);
        const std::string* word = need(key.c_str());
        if (!word) return false;
        const auto value = isChannel ? integerIn(*word, 1, 16) : integerIn(*word, 0, 127);
        if (!value) {
          return fail(key + " '" + shown(*word) + "' is not " + (isChannel ? "1-16" : "0-127"));
        }
        (isChannel ? channel : d2) = static_cast<int>(*value);
      }
      // The channel is read 1-based and stored 0-based.
      message = kvmidi::channelMessage(kind->type, static_cast<uint32_t>(channel - 1),
                                       static_cast<uint32_t>(d1), static_cast<uint32_t>(d2));
    }
    // Only raw can leave words here, since the key loop consumes the rest.
    if (w < words.size()) return fail("unexpected '" + shown(words[w]) + "' after the message");
    out.push_back({static_cast<int32_t>(*timestamp), message});
  }
  return true;
}

}  // namespace kvhost
