// A module built only for tests. KV_TEST_LAYOUT picks its pin descriptions;
// everything that happens inside the object is reported to the host through
// callHost with the private opcodes of test_protocol.h, so the tests watch the
// framework's internals through the real boundary.
#include "entry_points.h"
#include "midi.h"
#include "module_base.h"
#include "pin_rows.h"
#include "test_protocol.h"

#ifndef KV_TEST_LAYOUT
#error "KV_TEST_LAYOUT names the pin layout of this test module"
#endif

namespace {

using namespace kvtest;

// Routines a test can post as deferred calls; each reports its number.
template <int N>
void KV_CALL deferredRoutine(void* object, int32_t, int32_t) noexcept {
  static_cast<KVModule_base*>(object)->callHost(reportDeferred, N);
}
static_assert(deferredLimit == KVModule_base::maxDeferredRoutines);
constexpr KVProcessEntry testRoutines[routineCount] = {
    &deferredRoutine<0>, &deferredRoutine<1>, &deferredRoutine<2>, &deferredRoutine<3>,
    &deferredRoutine<4>, &deferredRoutine<5>, &deferredRoutine<6>, &deferredRoutine<7>,
    &deferredRoutine<8>, &deferredRoutine<9>};

class Module final : public KVModule_base {
 public:
  using KVModule_base::KVModule_base;
  ~Module() override { callHost(reportDestroyed); }

  void onPinStatusChanged(KVPin& pin) noexcept override {
    callHost(reportPinStatus, pin.getIndex(), pin.getStatus());
  }

  void open() noexcept override {
    KVModule_base::open();
    setProcessFunction(KVProcessFunction{&idleProcess, 0, 0, 0});
    callHost(reportOpened, getPinCount());
  }

  void close() noexcept override { callHost(reportClosed); }

  bool describePin(int32_t index, KVPinProperties& properties) noexcept override {
    // Tells the host whether the record arrived cleared, as open promises.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&properties);
    int32_t cleared = 1;
    for (size_t i = 0; i < sizeof properties; ++i)
      if (bytes[i] != 0) cleared = 0;
    callHost(reportDescribePin, index, cleared);
    return describeLayout(index, properties);
  }

  void onOpcode8() noexcept override { callHost(reportOpcode8); }
  void onOpcode8Index(int32_t index) noexcept override { callHost(reportOpcode8Index, index); }
  void onOpcode12(int32_t value, int32_t index, void* pointer) noexcept override {
    callHost(reportOpcode12, index, value, pointer);
  }

  void handleMidi(int32_t timestamp, MidiMessage message, uint16_t extra) noexcept override {
    if (kvmidi::statusOf(message) != commandStatus) {
      callHost(reportMidi, timestamp, static_cast<int32_t>(extra));
      if (KVPin* out = findPin(echoPin)) out->sendMidi(timestamp, message);
      return;
    }
    // A command: its first data byte says what to do, the timestamp carries
    // the argument.
    const int32_t argument = timestamp;
    switch (kvmidi::data1Of(message)) {
      case commandReportPin:
        reportPin(argument);
        break;
      case commandPostDeferred:
        callHost(reportPostResult, argument,
                 argument >= 0 && argument < routineCount
                     ? postDeferredCall(0, KVProcessFunction{testRoutines[argument], 0, 0, 0})
                     : -1);
        break;
      case commandPostNullDeferred:
        callHost(reportPostResult, -1, postDeferredCall(0, KVProcessFunction{nullptr, 0, 0, 0}));
        break;
      case commandSetIdle:
        setProcessFunction(KVProcessFunction{&idleProcess, argument, 0, 0});
        break;
      case commandSetNull:
        setProcessFunction(KVProcessFunction{nullptr, argument, argument, argument});
        break;
      case commandReportProcess: {
        const KVProcessFunction current = getProcessFunction();
        const int32_t routine = current.routine == nullptr           ? routineNull
                                : current.routine == &idleProcess    ? routineIdle
                                : current.routine == &defaultProcess ? routineDefault
                                                                     : routineOther;
        callHost(reportProcess, routine, static_cast<int32_t>(current.adjust));
        callHost(reportProcessExtra, static_cast<int32_t>(current.extra1),
                 static_cast<int32_t>(current.extra2));
        break;
      }
      case commandSend:
        // Inside the table the unchecked getPin is safe even for an unbound
        // position; outside it only findPin may be used.
        if (argument >= 0 && argument < getPinCount())
          getPin(argument)->sendMidi(argument, sentMessage);
        else if (KVPin* pin = findPin(argument))
          pin->sendMidi(argument, sentMessage);
        break;
      default:
        break;
    }
  }

 private:
  void reportPin(int32_t position) noexcept {
    KVPin* pin = findPin(position);
    if (pin == nullptr) {
      callHost(reportNoPin, position);
      return;
    }
    callHost(reportPinIndex, position, pin->getIndex(), pin->getValueAddress());
    callHost(reportPinStatusValue, position, pin->getStatus());
    callHost(reportPinDataType, position, pin->getDataType());
    callHost(reportPinModule, position, pin->getModule() == this ? 1 : 0);
    // The value as the pin's own storage holds it, in the storage's width.
    const void* address = pin->getValueAddress();
    if (address == nullptr) return;
    int32_t integer = 0;
    float real = 0.0f;
    switch (pin->getDataType()) {
      case kvEnumeration:
        integer = *static_cast<const int16_t*>(address);
        break;
      case kvByteValue:
        integer = *static_cast<const int8_t*>(address);
        break;
      case kvFloatValue:
        real = *static_cast<const float*>(address);
        break;
      default:
        integer = *static_cast<const int32_t*>(address);
        break;
    }
    callHost(reportPinValue, position, integer, nullptr, real);
  }

  bool describeLayout(int32_t index, KVPinProperties& p) noexcept;

 public:
  // Setting variables; the sentinels show what the host wrote and in which width.
  int32_t mode = 0x55555555;
  int32_t bound = 0x55555555;
  int8_t byteVariable = 0x55;
  float floatVariable = -1.0f;
  int32_t audioVariable = 0x55555555;
  int32_t gate = 0x55555555;
};

using Row = KVPinRow<Module>;
constexpr KVPinDefault text(const char* defaultText) { return kvDefaultText(defaultText); }

bool Module::describeLayout(int32_t index, KVPinProperties& p) noexcept {
#if KV_TEST_LAYOUT == 1  // rich: every data type, with and without variables
  switch (index) {
    case 9:  // byteValue with a variable
      p.name = "Byte Var";
      p.direction = kvPinInput;
      p.dataType = kvByteValue;
      p.variable = &byteVariable;
      p.defaultValue = "-5";
      return true;
    case 10:  // floatValue with a variable
      p.name = "Float Var";
      p.direction = kvPinInput;
      p.dataType = kvFloatValue;
      p.variable = &floatVariable;
      p.defaultValue = "2.5";
      return true;
    default:
      break;
  }
  static constexpr Row table[] = {
      {"MIDI In", kvPinInput, kvMidi},
      {"MIDI Out", kvPinOutput, kvMidi},
      {"Mode", kvPinInput, kvEnumeration, text("Highest"), "Lowest=2,Highest=1", &Module::mode},
      {"Bound", kvPinInput, kvInteger, text("-36"), nullptr, &Module::bound},
      {"Choice", kvPinInput, kvEnumeration, text("1"), "Off=0,On=1"},
      {"Byte", kvPinInput, kvByteValue, text("3")},
      {"Float", kvPinInput, kvFloatValue, text("1.5")},
      {"Integer", kvPinInput, kvInteger, text("9")},
      {"Audio", kvPinInput, kvAudio},
  };
  static constexpr Row tail[] = {
      {"Audio Var", kvPinInput, kvAudio, {}, nullptr, &Module::audioVariable},
      {"Odd", kvPinInput, 3},
  };
  if (index >= 0 && index < 9) return kvDescribePinRow(table, *this, index, p);
  return index >= 11 && kvDescribePinRow(tail, *this, index - 11, p);
#elif KV_TEST_LAYOUT == 2  // the last of three fills the rest of the table
  static constexpr Row table[] = {
      {"In", kvPinInput, kvMidi},
      {"Out", kvPinOutput, kvMidi},
      {"Gate", kvPinInput, kvInteger, text("7"), nullptr, &Module::gate, kvAutoDuplicate},
  };
  return kvDescribePinRow(table, *this, index, p);
#elif KV_TEST_LAYOUT == 3  // the middle of three takes no table position
  static constexpr Row table[] = {
      {"In", kvPinInput, kvMidi},
      {"Hidden", kvPinInput, kvInteger, text("7"), nullptr, &Module::gate, kvNoPinObject},
      {"Out", kvPinOutput, kvMidi},
  };
  return kvDescribePinRow(table, *this, index, p);
#elif KV_TEST_LAYOUT == 4  // the middle of three is excluded but kept
  static constexpr Row table[] = {
      {"In", kvPinInput, kvMidi},
      {"Kept", kvPinInput, kvInteger, text("7"), nullptr, &Module::gate,
       kvNoPinObject | kvKeepPinObject},
      {"Out", kvPinOutput, kvMidi},
  };
  return kvDescribePinRow(table, *this, index, p);
#elif KV_TEST_LAYOUT == 5  // the last of three is excluded, so it is not duplicated
  static constexpr Row table[] = {
      {"In", kvPinInput, kvMidi},
      {"Out", kvPinOutput, kvMidi},
      {"Extra", kvPinInput, kvInteger, {}, nullptr, nullptr, kvNoPinObject | kvAutoDuplicate},
  };
  return kvDescribePinRow(table, *this, index, p);
#elif KV_TEST_LAYOUT == 6  // no descriptions at all
  static_cast<void>(index);
  static_cast<void>(p);
  return false;
#else
#error "unknown KV_TEST_LAYOUT"
#endif
}

}  // namespace

KV_REGISTER_MODULE(Module, "kvtest", "A module for tests.\nIt reports what happens inside it.");
