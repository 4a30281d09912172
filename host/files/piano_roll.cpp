/*
 * Draws a piano roll as one SVG document from lanes of timed MIDI messages. notesOf turns each
 * lane's note messages into spans in seconds; drawPianoRoll then finds one time span and one pitch
 * range over all lanes and stacks the lanes top to bottom on them. It builds three strings, lane
 * backgrounds, the time axis and the notes with their labels, and joins them in that order, so the
 * notes are painted over the grid lines. Every coordinate is printed with two decimals.
 */
#include "piano_roll.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "event_list.h"
#include "midi.h"

namespace kvhost {

namespace {

// A sounding span: start and end in seconds, the key from data1 and the note-on's velocity.
struct Note {
  double start;
  double end;
  int note;
  int velocity;
};

const char* const kColours[] = {"#4a4a4a", "#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                "#9467bd", "#8c564b", "#e377c2", "#17becf", "#bcbd22"};

// Lane names go into SVG text, so markup characters become entities and control bytes below 0x20
// become spaces, which keeps a name from breaking the document.
std::string escapeXml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
    }
  }
  return out;
}

// Two decimals for every coordinate, e.g. 130.0 gives "130.00".
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// Pairs note-ons with the following note-off of the same note number.
std::vector<Note> notesOf(const RollLane& lane, double sampleRate, double end) {
  // Keys are matched by data1 alone, so the same key on two channels shares one entry. Any note
  // message for a sounding key ends it, so a repeated note-on closes the first span and opens a
  // new one. The end is never earlier than the start, even when messages arrive out of time order.
  std::vector<Note> notes;
  std::map<int, Note> sounding;
  for (const midi::TimedMessage& m : lane.messages) {
    if (!kvmidi::isNote(m.message)) continue;
    const int note = static_cast<int>(kvmidi::data1Of(m.message));
    const int velocity = static_cast<int>(kvmidi::data2Of(m.message));
    const double at = m.timestamp / sampleRate;
    auto it = sounding.find(note);
    if (it != sounding.end()) {
      it->second.end = std::max(at, it->second.start);
      notes.push_back(it->second);
      sounding.erase(it);
    }
    if (kvmidi::typeOf(m.message) == kvmidi::noteOn && velocity > 0)
      sounding[note] = Note{at, at, note, velocity};
  }
  // Notes still sounding run to `end`, which drawPianoRoll passes as its `last` time. They are
  // appended in key order because the map is ordered.
  for (auto& [note, open] : sounding) {
    open.end = std::max(end, open.start);
    notes.push_back(open);
  }
  return notes;
}

}  // namespace

// The span starts at 0 to 1 s, so the axis always shows zero and at least one second. Negative
// timestamps widen it to the left.
std::string drawPianoRoll(const std::vector<RollLane>& lanes, double sampleRate) {
  double first = 0.0, last = 1.0;
  for (const RollLane& lane : lanes) {
    for (const midi::TimedMessage& m : lane.messages) {
      first = std::min(first, m.timestamp / sampleRate);
      last = std::max(last, m.timestamp / sampleRate);
    }
  }
  last += 0.25;
  const double span = last - first;
  // 200 px per second, clamped. A span of 1.25 s gives 250, raised to 400 px (320 px/s). A span of
  // 20.25 s gives 4050, cut to 1600 px (about 79 px/s).
  const double plotWidth = std::clamp(span * 200.0, 400.0, 1600.0);
  const double scale = plotWidth / span;
  const double left = 130.0, top = 30.0, laneGap = 14.0;
  auto x = [&](double seconds) { return left + (seconds - first) * scale; };

  // Every lane shares one pitch range, so a note sits at the same height in
  // the input lane and in the output lane it went to.
  std::vector<std::vector<Note>> laneNotes;
  // Sentinels outside the key range. If they are still there after the loop, no lane had a note,
  // and a default octave is used.
  int low = 256, high = -1;
  for (const RollLane& lane : lanes) {
    laneNotes.push_back(notesOf(lane, sampleRate, last));
    for (const Note& n : laneNotes.back()) {
      low = std::min(low, n.note);
      high = std::max(high, n.note);
    }
  }
  if (high < 0) low = 60, high = 72;
  low = std::max(0, low - 2);
  high = std::min(255, high + 2);
  // Rows share 160 px, clamped to 2..10 px each. Keys 60..64 widen to 58..66, which is 9 rows;
  // 160/9 is about 17.8, clamped to 10, so a lane is 90 px high.
  const double row = std::clamp(160.0 / (high - low + 1), 2.0, 10.0);
  const double height = row * (high - low + 1);

  std::string backgrounds, body;
  double y = top;
  for (size_t i = 0; i < lanes.size(); ++i) {
    const char* colour = kColours[i % (sizeof kColours / sizeof kColours[0])];
    backgrounds += "<rect x=\"" + number(left) + "\" y=\"" + number(y) + "\" width=\"" +
                   number(plotWidth) + "\" height=\"" + number(height) +
                   "\" fill=\"#f7f7f7\" stroke=\"#cccccc\"/>\n";
    body += "<text x=\"8\" y=\"" + number(y + 14) + "\" font-weight=\"bold\" fill=\"" + colour +
            "\">" + escapeXml(lanes[i].name) + "</text>\n";
    // A line and a label at every C.
    for (int note = low; note <= std::min(high, 127); ++note) {
      if (note % 12 != 0) continue;
      const double at = y + (high - note + 0.5) * row;
      backgrounds += "<line x1=\"" + number(left) + "\" y1=\"" + number(at) + "\" x2=\"" +
                     number(left + plotWidth) + "\" y2=\"" + number(at) +
                     "\" stroke=\"#e4e4e4\"/>\n";
      body += "<text x=\"" + number(left - 4) + "\" y=\"" + number(at + 3) +
              "\" font-size=\"9\" text-anchor=\"end\" fill=\"#888888\">" + noteName(note) +
              "</text>\n";
    }
    for (const Note& n : laneNotes[i]) {
      const double noteTop = y + (high - n.note) * row;
      // Opacity rises from 0.35 to 1.0 with velocity; velocity 64 gives about 0.68.
      const double opacity = 0.35 + 0.65 * std::min(n.velocity, 127) / 127.0;
      // At least 1.5 px wide, so very short notes stay visible.
      body += "<rect x=\"" + number(x(n.start)) + "\" y=\"" + number(noteTop) + "\" width=\"" +
              number(std::max(1.5, (n.end - n.start) * scale)) + "\" height=\"" + number(row) +
              "\" fill=\"" + colour + "\" fill-opacity=\"" + number(opacity) + "\"><title>" +
              (n.note <= 127 ? noteName(n.note) : std::to_string(n.note)) + " velocity " +
              std::to_string(n.velocity) + "</title></rect>\n";
    }
    y += height + laneGap;
  }

  // The time axis: a grid line and a label at a round step of seconds.
  const double steps[] = {0.1, 0.25, 0.5, 1, 2, 5, 10, 30, 60, 300, 600, 1800, 3600};
  // This takes the first step that gives at most 16 intervals; for a 5.25 s span, 0.1 gives 52.5,
  // 0.25 gives 21, and 0.5 gives 10.5, so 0.5 is chosen. If no step fits, the last one stays.
  double step = steps[0];
  for (double s : steps) {
    step = s;
    if (span / s <= 16) break;
  }
  std::string axis;
  for (double t = std::ceil(first / step) * step; t <= last; t += step) {
    axis += "<line x1=\"" + number(x(t)) + "\" y1=\"" + number(top) + "\" x2=\"" + number(x(t)) +
            "\" y2=\"" + number(y) + "\" stroke=\"#dddddd\"/>\n";
    char label[32];
    // Repeated addition can leave a tiny residue near zero; this prints it as "0 s".
    std::snprintf(label, sizeof label, "%g s", std::abs(t) < 1e-9 ? 0.0 : t);
    axis += "<text x=\"" + number(x(t)) + "\" y=\"" + number(y + 12) +
            "\" font-size=\"10\" text-anchor=\"middle\">" + label + "</text>\n";
  }
  const double width = left + plotWidth + 20, totalHeight = y + 24;
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
         number(width) + "\" height=\"" + number(totalHeight) + "\" font-family=\"sans-serif\" " +
         "font-size=\"12\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n" +
         "<text x=\"8\" y=\"18\" font-size=\"13\">piano roll, time in seconds</text>\n" +
         backgrounds + axis + body + "</svg>\n";
}

}  // namespace kvhost
