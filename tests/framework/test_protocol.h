// What the test module (test_module.cpp) and the framework tests agree on:
// the private host opcodes through which the module reports what happens
// inside it, and the MIDI messages that ask it to do something.
#pragma once

#include <cstdint>

namespace kvtest {

// Private host opcodes, far above every opcode a real module sends.
enum Report : int32_t {
  reportPinStatus = 1000,     // index: the pin's index; value: the status it sees
  reportOpcode8 = 1001,       //
  reportOpcode8Index = 1002,  // index: onOpcode8Index's argument
  reportOpcode12 = 1003,      // index, value, pointer: onOpcode12's arguments
  reportClosed = 1004,        // close ran
  reportDestroyed = 1005,     // the destructor ran
  reportDescribePin = 1006,   // index: the index asked for; value: 1 if the record was all 0
  reportMidi = 1007,          // index: timestamp; value: extra as handleMidi got it
  reportDeferred = 1008,      // index: the number of the deferred routine that ran
  reportOpened = 1009,        // index: getPinCount() at the end of open
  reportPostResult = 1010,    // index: routine number; value: postDeferredCall's result
  reportProcess = 1011,       // index: a Routine code; value: adjust
  reportProcessExtra = 1012,  // index: extra1; value: extra2
  // Pin facts (commandReportPin); index is always the position asked about.
  reportNoPin = 1020,           // findPin gave null
  reportPinIndex = 1021,        // value: getIndex(); pointer: getValueAddress()
  reportPinStatusValue = 1022,  // value: getStatus()
  reportPinDataType = 1023,     // value: getDataType()
  reportPinModule = 1024,       // value: 1 when getModule() is the object itself
  reportPinValue = 1025,        // value: the stored integer; opt: the stored float
};

// What getProcessFunction's routine is, as reportProcess tells it.
enum Routine : int32_t { routineNull = 0, routineDefault = 1, routineIdle = 2, routineOther = 3 };

// More routines than one object can have posted (deferredLimit, the
// framework's KVModule_base::maxDeferredRoutines).
inline constexpr int32_t routineCount = 10;
inline constexpr int32_t deferredLimit = 8;

// A MIDI message with this status byte is a command: its first data byte says
// which, and the event's timestamp is the argument. Every other message is
// reported (reportMidi) and echoed through table position echoPin.
inline constexpr uint32_t commandStatus = 0xF9;
inline constexpr int32_t echoPin = 1;
enum Command : uint32_t {
  commandReportPin = 1,         // argument: table position
  commandPostDeferred = 2,      // argument: routine number 0..routineCount-1
  commandPostNullDeferred = 3,  // posts a deferred call of a null routine
  commandSetIdle = 4,           // setProcessFunction{idleProcess, argument, 0, 0}
  commandSetNull = 5,           // setProcessFunction{null, argument, argument, argument}
  commandReportProcess = 6,     // reports getProcessFunction()
  commandSend = 7,              // sends sentMessage through table position `argument`
};
inline constexpr uint32_t sentMessage = 0x00403C90;  // note-on 60, velocity 64

inline constexpr uint32_t command(Command which) { return commandStatus | (which << 8); }

}  // namespace kvtest
