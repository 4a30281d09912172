// The host boundary: every record and function type that crosses between a
// module library and the host that loads it.
//
// This header is the whole contract. Module libraries and the reference host
// both include it; the host includes nothing else of the framework.
//
// Calling convention and exports
// ------------------------------
// Every function that crosses the boundary, in either direction, uses KV_CALL:
// the two exported entry points, the three entries of a descriptor and the
// host callback. On 32-bit Windows KV_CALL is __cdecl: arguments are pushed
// right to left and the caller removes them, so a host that passes extra
// arguments to the process entry does no harm. Elsewhere it is the platform's
// default C convention.
//
// A module library exports exactly two functions, by their plain names, with
// C linkage: getModuleProperties and makeModule (KV_EXPORT). On Windows the
// library's entry routine reports success for every notification and does
// nothing else. No exception ever crosses the boundary; failures are a null
// address or a 0 result.
//
// Widths
// ------
// The deliverables are 32-bit: there every record below is a run of 32-bit
// little-endian words and its size and offsets are checked at compile time.
// A 64-bit development build keeps the same fields in the same order, but
// pointer fields (and the words that hold a host value or an address,
// declared intptr_t) widen to 8 bytes; integer fields stay 32 bits. The
// 64-bit layout of each record is given beside its 32-bit one.
//
// When a call may be made
// ------------------------
// Every entry, dispatcher opcode and event type below carries a tag saying
// when the host may make that call; every host opcode one saying when a
// module may send it:
//   [any time]     from makeModule's return until kvClose (an export: while
//                  the library is loaded)
//   [before open]  after makeModule, before kvOpen
//   [open only]    during kvOpen, inside the dispatcher call
//   [after open]   after kvOpen has returned, until kvClose
//   [event]        during the event entry's delivery of a kvEventMidi event
//   [process]      during a call of the process entry
// The host opens each object once, before it delivers any event or runs the
// process entry, and uses no object after kvClose. It makes no two calls
// into one object at the same time; calls into different objects may
// overlap, except that all objects share the record of opcode 13. A module
// calls the host only from inside a call the host made into it, on that
// call's thread, and never from a thread or timer of its own.
//
// Timestamps
// ----------
// A timestamp is a signed 32-bit value in the host's own unit, which wraps
// around at the ends of its range. The module passes it on or adds to it,
// and compares two timestamps only by their difference taken with the same
// wrap; it never gives them a unit. In hostSendMidi it travels in the
// pointer argument: see kvTimestampToPointer.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define KV_CALL __cdecl
#define KV_EXPORT extern "C" __declspec(dllexport)
#else
#define KV_CALL
#define KV_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The 32-bit layout wherever pointers are 32 bits wide (32-bit Windows and
// Linux, wasm32), the 64-bit one wherever they are 64.
#if INTPTR_MAX == INT32_MAX
#define KV_32BIT 1
#else
#define KV_32BIT 0
#endif

struct KVModuleDescriptor;
struct KVEvent;

// A MIDI message packed into 32 bits: status byte in bits 0-7 (type in its
// high nibble, channel 0-15 in its low nibble), first data byte in bits 8-15,
// second data byte in bits 16-23. Messages a module builds have bits 24-31
// clear; messages it passes on may keep them as the host sent them.
using MidiMessage = uint32_t;

// ---------------------------------------------------------------------------
// Host callback
// ---------------------------------------------------------------------------

// The host's function, handed to makeModule and kept by the module object for
// its whole life. [any time, from inside a host call] A module calls it with
// its own descriptor only, and only with the opcodes below, each in the phase
// its tag gives. Arguments:
//   descriptor  the calling object's descriptor (always)
//   opcode      one of KVHostOpcode
//   index       int32, usually a pin's table position
//   value       int32
//   pointer     an address, or for hostSendMidi the timestamp
//   opt         32-bit IEEE float
// Arguments an opcode does not use are passed as 0, null and 0.0.
using KVHostCallback = int32_t(KV_CALL*)(KVModuleDescriptor* descriptor, int32_t opcode,
                                         int32_t index, int32_t value, void* pointer, float opt);

// Opcodes a module sends to the host.
enum KVHostOpcode : int32_t {
  // [event] index: an output pin's table position, inside the table the host
  // granted; value: the MidiMessage; pointer: the timestamp
  // (kvTimestampToPointer), the incoming event's or later. The message leaves
  // through that pin. No MIDI leaves at any other time. Result ignored.
  hostSendMidi = 4,
  // [open only] index: the table position of an audio pin without a variable,
  // asked once as the pin is bound. Result: address of the pin's sample
  // buffer, owned by the host (on 64-bit hosts the low 32 bits only; see below).
  hostAudioBuffer = 7,
  // [process] Sent by the idle process routine on every process call. Result
  // ignored.
  hostIdle = 10,
  // [open only] Asked exactly once per open (when the module has a callback),
  // before any pin is bound. Result: the number of pins the host gives the
  // object; 0 or less is none, above kvMaxPinCount is treated as none.
  hostPinCount = 14,
  // [open only, after open] pointer: a KVEvent, never null, that lives
  // only during the call. The host copies it and later delivers it back
  // through the event entry. Result passed on.
  hostPostEvent = 19,
  // [open only, after open] The process routine changed: the host takes
  // descriptor->process anew (the module has already written it). The
  // framework's modules send it once, during their first open.
  hostProcessFunctionChanged = 22,
};

// The timestamp of hostSendMidi travels in the pointer argument, sign-extended
// to the pointer's width; the host takes the low 32 bits back.
inline void* kvTimestampToPointer(int32_t timestamp) noexcept {
  return reinterpret_cast<void*>(static_cast<intptr_t>(timestamp));
}
inline int32_t kvPointerToTimestamp(const void* pointer) noexcept {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(pointer));
}

// ---------------------------------------------------------------------------
// Exported entry points
// ---------------------------------------------------------------------------

// Filled by getModuleProperties. Owned by the host, which clears it first.
// Texts are NUL-terminated 8-bit texts owned by the library, valid while the
// library is loaded; the host must neither free nor change them.
//
//   32-bit offset  64-bit offset  field
//   0              0              name          (written for index 0 only)
//   4              8              identifier    (written for index 0 only; same text as name)
//   8              16             helpText      (written for index 0 only; may hold line feeds)
//   12             24             hostWord1     (never written by the library)
//   16             32             hostWord2     (never written by the library)
//   20             40             sdkVersion    (int32, always 2230, for every index)
struct KVModuleProperties {
  const char* name;
  const char* identifier;
  const char* helpText;
  intptr_t hostWord1;
  intptr_t hostWord2;
  int32_t sdkVersion;
};

inline constexpr int32_t kvSdkVersion = 2230;

// int32 getModuleProperties(int32 index, KVModuleProperties* properties)
// [any time] Any number of times, with any index, before or after objects
// exist. Writes sdkVersion for every index; for index 0 also the three texts
// (name and identifier the same) and returns 1; any other index returns 0
// and writes no text. It never writes hostWord1 or hostWord2, calls no host
// and allocates nothing. The record must be writable.
using KVGetModulePropertiesFunction = int32_t(KV_CALL*)(int32_t index,
                                                        KVModuleProperties* properties);

// KVModuleDescriptor* makeModule(int32 index, int32 kind, KVHostCallback callback,
//                                intptr_t hostData)
// [any time] Index 0 and kind 1 make a new, independent module object on the
// heap (with std::nothrow) and return its descriptor; anything else, or a
// failed allocation, returns null and leaves nothing allocated. It calls no
// host. callback may be null (every host call then yields 0). hostData is
// stored unchanged in the descriptor and never read by the module.
using KVMakeModuleFunction = KVModuleDescriptor*(KV_CALL*)(int32_t index, int32_t kind,
                                                           KVHostCallback callback,
                                                           intptr_t hostData);

inline constexpr int32_t kvModuleKindProcessing = 1;

// ---------------------------------------------------------------------------
// Descriptor and its three entries
// ---------------------------------------------------------------------------

// The dispatcher entry: descriptor, opcode, index, value, pointer, opt -> int32.
// [any time] What each opcode does, and when, is given at the opcode; an
// opcode not listed is answered 0 and changes nothing.
using KVDispatcherEntry = int32_t(KV_CALL*)(KVModuleDescriptor* descriptor, int32_t opcode,
                                            int32_t index, int32_t value, void* pointer, float opt);

// The process entry: first argument descriptor->object. The routines of this
// framework read nothing else and return nothing; bufferOffset and
// sampleFrames are what a host usually passes and are ignored.
// [after open] Real time: allocates nothing, takes no lock, waits for
// nothing. The idle routine sends hostIdle; no MIDI leaves here.
using KVProcessEntry = void(KV_CALL*)(void* object, int32_t bufferOffset, int32_t sampleFrames);

// The event entry: descriptor->object and an event the host owns, valid for
// the call, which the module reads (the first 20 bytes) and never changes.
// [after open] Real time, as the process entry. What each type does is given
// at the type; an unknown type is ignored.
using KVEventEntry = void(KV_CALL*)(void* object, const KVEvent* event);

// Dispatcher opcodes the framework serves (every other opcode returns 0).
enum KVDispatcherOpcode : int32_t {
  // [once, before any event or process call] Builds the pin table: asks
  // hostPinCount, the descriptions from 0 up (a cleared record each, at most
  // kvMaxPinDescriptions), binds the pins (hostAudioBuffer per audio pin
  // without a variable) and installs the process routine
  // (hostProcessFunctionChanged). Result 0. (A second open rebuilds the
  // table; a host does not rely on it.)
  kvOpen = 0,
  // [any time; the last call] Runs close and deletes the object: from then
  // on the descriptor is gone. Result 1.
  kvClose = 1,
  // [any time] opt: the sample rate; stored. Result 0.
  kvSetSampleRate = 2,
  // [any time] value: the block size; stored. Result 0.
  kvSetBlockSize = 3,
  // [any time] index: description index; pointer: a KVPinProperties, which
  // the host clears first. Writes the fields of that description and answers
  // 1; any index outside the descriptions, -1 included, answers 0 and leaves
  // the record untouched. The same index always gets the same description.
  // Calls no host. A null pointer answers 0.
  kvDescribePin = 6,
  // [any time] observers only; result 0.
  kvOpcode8 = 8,
  // [any time] observers only; result 0.
  kvOpcode12 = 12,
  // [any time] Result: address of the library's KVProcessFunctionInfo,
  // rewritten to name this object's current process routine. An int32 cannot
  // hold an address on 64-bit builds: there the result is its low 32 bits and,
  // when pointer is not null, the full address is also stored at pointer
  // (a KVProcessFunctionInfo**). 32-bit builds never write through pointer.
  kvProcessFunctionInfo = 13,
};

// The record through which the host drives one module object. It lies inside
// the object, so it lives exactly as long as the object: after dispatcher
// opcode 1 it is gone.
//
//   32-bit offset  64-bit offset  field
//   0              0              magic       0x4B56504C ('KVPL'; bytes 4C 50 56 4B)
//   4              4              version     1
//   8              8              hostData    makeModule's hostData, stored unchanged
//   12             16             object      the module object; first argument of
//                                             the process and event entries
//   16             24             hostWord    0 at creation, never touched again
//   20             32             dispatcher  KVDispatcherEntry
//   24             40             process     current KVProcessEntry; re-read by the
//                                             host after hostProcessFunctionChanged
//   28             48             event       KVEventEntry
//   32..47         56..87         hostWords   0 at creation, never touched again
struct KVModuleDescriptor {
  int32_t magic;
  int32_t version;
  intptr_t hostData;
  void* object;
  intptr_t hostWord;
  KVDispatcherEntry dispatcher;
  KVProcessEntry process;
  KVEventEntry event;
  intptr_t hostWords[4];
};

inline constexpr int32_t kvDescriptorMagic = 0x4B56504C;
inline constexpr int32_t kvDescriptorVersion = 1;

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

enum KVEventType : int32_t {
  // [after open] data: the pin's new status; target: its table position. The
  // module stores it (a status of 1 only for the notification) and may react;
  // it sends no MIDI. A target outside the table or unbound is ignored.
  kvEventPinStatus = 0,
  // [after open] data: the MidiMessage; extra: low 16 bits reach the module.
  // The one time a module sends MIDI (hostSendMidi), zero or more messages,
  // at the event's timestamp or later; it may also post events.
  kvEventMidi = 2,
  // [after open] target: the deferred routine's handle (see below), which
  // runs on the object that posted it; a handle it did not issue is ignored.
  kvEventDeferredCall = 21,
};

// One event. The host delivers it through the event entry (the host owns it;
// the module reads the first 20 bytes only), or the module builds one for
// hostPostEvent (it lives only during that call; the host copies it). The
// record is six 32-bit words on every platform: 24 bytes.
//
//   offset  field
//   0       timestamp  int32
//   4       type       KVEventType
//   8       data       int32
//   12      extra      int32
//   16      target     int32: pin table position (type 0: the pin whose
//                      status changed; type 2: the MIDI input pin the message
//                      came in on, which the module base does not read) or
//                      deferred-call handle (type 21). A deferred-call handle is a small
//                      number the posting object chose; only that object
//                      understands it, and it ignores one it did not issue.
//   20      reserved   0 in every event a module builds; never read
struct KVEvent {
  int32_t timestamp;
  int32_t type;
  int32_t data;
  int32_t extra;
  int32_t target;
  int32_t reserved;
};

// ---------------------------------------------------------------------------
// Process functions
// ---------------------------------------------------------------------------

// Names a process routine (or a deferred routine).
//
//   32-bit offset  64-bit offset  field
//   0              0              routine  entry address; descriptor->process holds the same
//   4              8              adjust   0 in every use
//   8              16             extra1   0 in every use
//   12             24             extra2   0 in every use
struct KVProcessFunction {
  KVProcessEntry routine;
  intptr_t adjust;
  intptr_t extra1;
  intptr_t extra2;
};

// Returned by dispatcher opcode 13. One per library, in static storage; every
// opcode 13 request rewrites it, so read it before asking again.
//
//   32-bit offset  64-bit offset  field
//   0              0              one       1
//   4              4              size      sizeof(KVProcessFunction): 16 (32 on 64-bit)
//   8              8              function  the processFunction of the object asked last
//   12             16             zero      0
struct KVProcessFunctionInfo {
  int32_t one;
  int32_t size;
  KVProcessFunction* function;
  int32_t zero;
};

// ---------------------------------------------------------------------------
// Pins
// ---------------------------------------------------------------------------

enum KVPinDirection : int32_t { kvPinInput = 0, kvPinOutput = 1 };

// The data type of a pin. Two widths belong to each: that of the module's
// own variable, which a description's `variable` points at and the host
// writes a setting into, and that of the own storage a pin without a module
// variable gets in the pin table.
//
//   data type     module variable           own storage
//   enumeration   int32 (the choice value)  int16
//   integer       int32                     int32
//   byteValue     int8                      int8
//   floatValue    float (32 bits)           float
//   audio         none: the host's buffer   its address
//   midi          none                      none
//
// The host writes the whole width of the variable: an enumeration's choice
// is written as 32 bits, not in the 16 bits of the own storage, so a module
// variable of an enumeration or an integer must be 32 bits wide (a 16-bit
// one would have its neighbour overwritten). KVPinRow (pin_rows.h) takes the
// variable as an `int32_t` member, so a narrower one does not compile there.
// Unnamed codes have neither.
enum KVPinDataType : int32_t {
  kvEnumeration = 0,
  kvMidi = 2,
  kvByteValue = 4,
  kvAudio = 5,
  kvFloatValue = 6,
  kvInteger = 8,
};

enum KVPinFlags : int32_t {
  kvAutoDuplicate = 0x8,     // the last description fills the rest of the table
  kvNoPinObject = 0x400,     // the description gets no table position ...
  kvKeepPinObject = 0x8000,  // ... unless this is set as well
};

// Whether a description with these flags takes a table position: all do but
// those flagged noPinObject without keepPinObject. Module and host number
// pins by this same rule.
inline constexpr bool kvTakesTablePosition(int32_t flags) noexcept {
  return (flags & kvNoPinObject) == 0 || (flags & kvKeepPinObject) != 0;
}
// Whether the last description, with these flags, fills the rest of the
// table with copies of itself.
inline constexpr bool kvFillsTable(int32_t flags) noexcept {
  return kvTakesTablePosition(flags) && (flags & kvAutoDuplicate) != 0;
}

// The largest pin count a module honours. A hostPinCount answer above it is
// treated like a failed allocation (no table), and a host never gives more.
inline constexpr int32_t kvMaxPinCount = 1 << 16;
// The most descriptions a module gives. A host asks for description indexes
// 0 to kvMaxPinDescriptions - 1 and stops at the first refusal, so a module
// that never refuses cannot hold it.
inline constexpr int32_t kvMaxPinDescriptions = 4096;

// One pin description, as dispatcher opcode 6 fills it. The asker clears all
// of it first; the module sets only the fields that apply. Texts are constant
// texts of the library.
//
//   32-bit offset  64-bit offset  field
//   0              0              variable      module field holding the pin's value (its width
//                                               by data type above), or null
//   4              8              direction     KVPinDirection
//   8              12             dataType      KVPinDataType
//   12             16             name          NUL-terminated text
//   16             24             defaultValue  decimal text ("36"), or null
//   20             32             choiceList    "Name=value,Name=value" for an enumeration, or null
//   24             40             flags         KVPinFlags bits
//   28             44             reserved      0
struct KVPinProperties {
  void* variable;
  int32_t direction;
  int32_t dataType;
  const char* name;
  const char* defaultValue;
  const char* choiceList;
  int32_t flags;
  int32_t reserved;
};

// ---------------------------------------------------------------------------
// Layout checks
// ---------------------------------------------------------------------------

#define KV_CHECK_OFFSET(record, field, at32, at64) \
  static_assert(offsetof(record, field) == (KV_32BIT ? (at32) : (at64)), #record "." #field)

static_assert(sizeof(KVEvent) == 24);
static_assert(offsetof(KVEvent, target) == 16);
KV_CHECK_OFFSET(KVModuleProperties, identifier, 4, 8);
KV_CHECK_OFFSET(KVModuleProperties, helpText, 8, 16);
KV_CHECK_OFFSET(KVModuleProperties, hostWord1, 12, 24);
KV_CHECK_OFFSET(KVModuleProperties, hostWord2, 16, 32);
KV_CHECK_OFFSET(KVModuleProperties, sdkVersion, 20, 40);
KV_CHECK_OFFSET(KVModuleDescriptor, version, 4, 4);
KV_CHECK_OFFSET(KVModuleDescriptor, hostData, 8, 8);
KV_CHECK_OFFSET(KVModuleDescriptor, object, 12, 16);
KV_CHECK_OFFSET(KVModuleDescriptor, hostWord, 16, 24);
KV_CHECK_OFFSET(KVModuleDescriptor, dispatcher, 20, 32);
KV_CHECK_OFFSET(KVModuleDescriptor, process, 24, 40);
KV_CHECK_OFFSET(KVModuleDescriptor, event, 28, 48);
KV_CHECK_OFFSET(KVModuleDescriptor, hostWords, 32, 56);
KV_CHECK_OFFSET(KVProcessFunction, adjust, 4, 8);
KV_CHECK_OFFSET(KVProcessFunction, extra2, 12, 24);
KV_CHECK_OFFSET(KVProcessFunctionInfo, size, 4, 4);
KV_CHECK_OFFSET(KVProcessFunctionInfo, function, 8, 8);
KV_CHECK_OFFSET(KVProcessFunctionInfo, zero, 12, 16);
KV_CHECK_OFFSET(KVPinProperties, direction, 4, 8);
KV_CHECK_OFFSET(KVPinProperties, dataType, 8, 12);
KV_CHECK_OFFSET(KVPinProperties, name, 12, 16);
KV_CHECK_OFFSET(KVPinProperties, defaultValue, 16, 24);
KV_CHECK_OFFSET(KVPinProperties, choiceList, 20, 32);
KV_CHECK_OFFSET(KVPinProperties, flags, 24, 40);
KV_CHECK_OFFSET(KVPinProperties, reserved, 28, 44);
static_assert(sizeof(KVModuleProperties) == (KV_32BIT ? 24 : 48));
static_assert(sizeof(KVModuleDescriptor) == (KV_32BIT ? 48 : 88));
static_assert(sizeof(KVProcessFunction) == (KV_32BIT ? 16 : 32));
static_assert(sizeof(KVProcessFunctionInfo) == (KV_32BIT ? 16 : 24));
static_assert(sizeof(KVPinProperties) == (KV_32BIT ? 32 : 48));

#undef KV_CHECK_OFFSET
