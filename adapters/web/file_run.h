// A whole song put through a module at once, as `kvhost run` does it:
// engine.js's processFile. The input is read as kvhost reads a file (a
// Standard MIDI File, or else a text event list), the module is made,
// opened and set in kvhost's order, the song goes through the host
// library's offline run, and the results are the bytes kvhost writes: one
// pin's file as `--only PIN -o`, all pins' as `-o`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvweb {

struct PinFile {
  std::string pin;  // the output pin's name; empty for the file of all pins
  std::vector<uint8_t> bytes;
  // The input notes the pin started (kvhost::noteRoutes), ascending: each an
  // index into the input's notes in the order they begin, which is readFile's
  // order (file_read.h). None for the file of all pins.
  std::vector<uint32_t> inputNotes;
};

struct FileRunRequest {
  int32_t moduleIndex = 0;               // in linkedModules()
  std::vector<std::string> settings;     // "PIN=VALUE", in order, as --set
  std::string_view input;                // the file's bytes
  std::string_view inputName = "input";  // begins an error about the input, as its path does
  double sampleRate = 44100.0;           // --sample-rate
  bool combined = false;                 // one file of all pins, not one per pin
};

// The files: one per output pin that sent anything, in table order, or the
// one file of all pins. False and `error` set to the line kvhost prints for
// the same input (without "kvhost: ") when the input does not read or a
// setting is refused.
bool runFile(const FileRunRequest& request, std::vector<PinFile>& files, std::string& error);

}  // namespace kvweb
