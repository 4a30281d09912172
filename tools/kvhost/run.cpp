// `kvhost run`: puts MIDI (a file, a text event list or a built-in example)
// through a module and lists what leaves each pin, optionally into a MIDI
// file and a piano roll.
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bad_input.h"
#include "command.h"
#include "command_line.h"
#include "event_list.h"
#include "hosted_module.h"
#include "input_file.h"
#include "input_messages.h"
#include "midi.h"
#include "module_path.h"
#include "offline_run.h"
#include "output_files.h"
#include "piano_roll.h"
#include "text_fields.h"

namespace kvhost {
namespace {

using midi::TimedMessage;

// The built-in example: one bar at 120 beats per minute of a bass line
// (channel 2), two chords (channel 3) and a melody with a pitch bend (channel 1).
std::vector<TimedMessage> examplePhrase(double sampleRate) {
  struct Step {
    double beat;
    MidiMessage message;
  };
  // Channels counted from 1, as a musician does.
  auto on = [](unsigned channel, unsigned note, unsigned velocity) {
    return kvmidi::noteOnMessage(channel - 1, note, velocity);
  };
  auto off = [](unsigned channel, unsigned note) {
    return kvmidi::noteOffMessage(channel - 1, note);
  };
  // The melody leads: at a chord change its new note comes first, and at the
  // end its last note is released last.
  const std::vector<Step> steps = {
      {0.0, kvmidi::channelMessage(kvmidi::programChange, 1, 33)},      // bass: program 33
      {0.0, kvmidi::channelMessage(kvmidi::controlChange, 0, 7, 100)},  // melody: volume 100
      {0.0, on(1, 76, 100)},
      {0.0, on(3, 67, 70)},
      {0.0, on(3, 64, 70)},
      {0.0, on(3, 60, 70)},
      {0.0, on(2, 36, 90)},
      {0.9, off(1, 76)},
      {1.0, on(1, 79, 96)},
      {1.9, off(1, 79)},
      {2.0, on(1, 81, 110)},
      {2.0, off(3, 67)},
      {2.0, off(3, 64)},
      {2.0, off(3, 60)},
      {2.0, off(2, 36)},
      {2.0, on(3, 64, 70)},
      {2.0, on(3, 60, 70)},
      {2.0, on(3, 57, 70)},
      {2.0, on(2, 33, 90)},
      {2.5, kvmidi::pitchBendMessage(0, 1024)},  // bend up an eighth of the range
      {3.0, kvmidi::pitchBendMessage(0, 0)},     // back to the centre
      {3.4, off(1, 81)},
      {3.5, on(1, 79, 90)},
      {4.0, off(3, 64)},
      {4.0, off(3, 60)},
      {4.0, off(3, 57)},
      {4.0, off(2, 33)},
      {4.0, off(1, 79)},
  };
  std::vector<TimedMessage> out;
  for (const Step& step : steps)
    out.push_back({static_cast<int32_t>(step.beat * 0.5 * sampleRate + 0.5), step.message});
  return out;
}

struct RunOptions {
  std::string module;
  std::string input;
  std::vector<std::string> sets;
  std::optional<int32_t> pins;
  std::optional<std::string> only;
  std::string midiOut;
  std::string svgOut;
  double sampleRate = 44100.0;
};

int runRun(const RunOptions& options) {
  const auto library = loadModule(options.module);

  InputMessages input(options.sampleRate);
  std::string inputName = "built-in example";
  if (options.input.empty()) {
    input.events = examplePhrase(options.sampleRate);
  } else {
    inputName = options.input == "-" ? "standard input" : options.input;
    std::string error;
    if (!readInputMessages(readInput(options.input), options.sampleRate, input, error))
      throw BadInput(inputName + ": " + error);
  }
  std::string error;
  auto object = HostedModule::make(*library, error);
  if (!object) throw BadInput(error);
  const auto& descriptions = object->describePins();
  object->setSampleRate(static_cast<float>(options.sampleRate));
  object->open(options.pins);
  for (const std::string& set : options.sets)
    if (!object->setAssignment("--set", set, error)) throw BadInput(error);

  const auto& table = object->table();
  auto pinName = [&](int32_t pin) { return pinNameAt(table, descriptions, pin); };
  std::vector<int32_t> onlyPins;
  if (options.only) {
    std::string known, nearest;
    onlyPins = pinsNamed(table, descriptions, *options.only, kvPinOutput, false, known, nearest);
    if (onlyPins.empty()) {
      throw BadInput("--only: unknown output pin '" + *options.only + "' (output pins: " + known +
                     ")" + nearest);
    }
  }

  // Everything the module sent, and of it what the chosen pins sent: what
  // the listing, the piano roll and the file show.
  const std::vector<GridMessage> all = runOffline(*object, input);
  std::vector<GridMessage> sent;
  for (const GridMessage& m : all)
    if (!options.only || std::find(onlyPins.begin(), onlyPins.end(), m.pin) != onlyPins.end())
      sent.push_back(m);

  // Output files first, so that a file that cannot be written leaves nothing behind.
  OutputFiles files;
  if (!options.midiOut.empty()) {
    const std::vector<uint8_t> bytes = writeSentFile(input.grid, sent, table, descriptions);
    files.add(options.midiOut, std::string(bytes.begin(), bytes.end()));
  }
  if (!options.svgOut.empty()) {
    std::map<int32_t, std::vector<TimedMessage>> byPin;
    for (const GridMessage& m : sent) byPin[m.pin].push_back({m.timestamp, m.message});
    std::vector<RollLane> lanes = {{"input", input.events}};
    for (const auto& [pin, messages] : byPin)
      lanes.push_back({std::to_string(pin) + " " + pinName(pin), messages});
    files.add(options.svgOut, drawPianoRoll(lanes, options.sampleRate));
  }
  files.commit();

  std::string listing = "# " + options.module + ", " + inputName + ": " +
                        std::to_string(input.events.size()) + " messages in, " +
                        std::to_string(sent.size()) + " out\n";
  for (const auto& s : sent)
    listing += formatLine(s.timestamp, s.pin, pinName(s.pin), s.message) + "\n";
  std::fwrite(listing.data(), 1, listing.size(), stdout);
  if (input.dropped.total() != 0)
    std::fprintf(stderr, "kvhost: %s: %s\n", inputName.c_str(), input.dropped.summary().c_str());
  return 0;
}

}  // namespace

Command addRunCommand(CLI::App& app) {
  auto options = std::make_shared<RunOptions>();
  RunOptions& run = *options;
  CLI::App* command =
      app.add_subcommand("run", "Put MIDI through a module and list what leaves each pin");
  command->add_option("MODULE", run.module, "Module library: a path or a bare name")->required();
  command->add_option("INPUT", run.input,
                      "Standard MIDI File or text event list, - for standard input; "
                      "without it a built-in example phrase");
  command->add_option("--set", run.sets, "Set an input pin: PIN=VALUE (a number or a choice name)")
      ->type_name("PIN=VALUE")
      ->allow_extra_args(false);
  command
      ->add_option("--pins", run.pins,
                   "Pin count the host reports, -1 to 65536 (default: the descriptions)")
      ->type_name("N")
      ->transform(wholeNumberFrom(-1, 65536));
  command->add_option("--only", run.only, "List and write only this output pin (name or index)")
      ->type_name("PIN");
  command->add_option("-o", run.midiOut, "Write a format-1 MIDI file, one track per output pin")
      ->type_name("OUT.mid");
  command->add_option("--svg", run.svgOut, "Draw a piano roll of input and outputs")
      ->type_name("ROLL.svg");
  command
      ->add_option("--sample-rate", run.sampleRate,
                   "Samples per second, from 1 to 10000000 (default 44100)")
      ->type_name("HZ")
      ->check(numberFrom(1.0, 10000000.0));
  return {command, [options] { return runRun(*options); }};
}

}  // namespace kvhost
