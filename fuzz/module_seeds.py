# Writes the seed inputs of the module fuzz targets: python3 fuzz/module_seeds.py fuzz/corpus
# Each seed is a short host session, written in the order the harness
# (module_harness.cpp) consumes it; FuzzedDataProvider reads integers from
# the end of the input, so the bytes are reversed at the end.
import os, sys
class S:
    def __init__(s): s.stream=[]
    def raw(s, value, nbytes):
        for i in reversed(range(nbytes)): s.stream.append((value >> (8*i)) & 0xFF)
    def rng(s, lo, hi, v):
        r = hi - lo; n = 0
        while n < 8 and (r >> (8*n)) > 0: n += 1
        s.raw(v - lo, n)
    def u8(s, v): s.raw(v & 0xFF, 1)
    def i32(s, v): s.raw((v + 2**31) & 0xFFFFFFFF, 4)
    def op(s, slot, kind): s.u8((slot << 4) | kind)
    def make(s, slot=0): s.op(slot, 0); s.rng(0, 3, 1); s.rng(0, 7, 1)
    # sel: 0 negative (extra), 1 described-1, 2 described, 6 described+1,
    # 7 a few (extra), 13 limit+extra, 14 any (extra), 15 zero
    def open(s, slot, sel, extra=None):
        s.op(slot, 3); s.rng(0, 15, sel)
        if sel == 0: s.rng(-5, 0, extra)
        if 7 <= sel <= 12: s.rng(1, 40, extra)
        if sel == 13: s.rng(-1, 1, extra)
        if sel == 14: s.rng(-5, 70000, extra)
    def setting(s, slot, nvars, which, value):
        s.op(slot, 7)
        if nvars > 1: s.rng(0, nvars - 1, which)
        s.rng(0, 1, 1); s.rng(-2, 130, value)
    def midi(s, slot, on, note, vel, channel=0, dt=10):
        s.op(slot, 9); s.u8((channel << 4) | (1 if on else 0) | (8 if note > 127 else 0))
        s.u8(note); s.u8(vel); s.rng(-128, 127, dt)
    def status(s, slot, status, d1, d2, dt=10):
        s.op(slot, 9); s.u8(6); s.u8(status); s.u8(d1); s.u8(d2); s.rng(-128, 127, dt)
    def process(s, slot): s.op(slot, 6); s.i32(0); s.i32(64)
    def close(s, slot): s.op(slot, 8)
    def data(s): return bytes(reversed(s.stream))

def start(clock=0):
    s = S(); s.raw(clock & 0xFFFFFFFF, 4); return s

out = sys.argv[1]
def save(target, name, s):
    os.makedirs(f"{out}/{target}", exist_ok=True)
    open(f"{out}/{target}/{name}", "wb").write(s.data())

# rv_Solonote: both priorities through the usual phrase, a wrap of the clock,
# a short table and two objects.
for mode in (1, 2):
    s = start(); s.make(0); s.open(0, 2); s.setting(0, 1, 0, mode)
    for on, note, vel in [(1,60,100),(1,64,80),(1,55,70),(0,64,0),(0,60,0),(0,55,0),(1,0,10),(0,0,0)]:
        s.midi(0, on, note, vel)
    s.process(0); s.close(0)
    save("fuzz_solonote", f"mode{mode}", s)
s = start(0x7FFFFFFE); s.make(0); s.open(0, 2); s.setting(0, 1, 0, 1)
s.midi(0, 1, 60, 100, dt=0); s.midi(0, 1, 72, 90, dt=0); s.midi(0, 0, 72, 0); s.close(0)
save("fuzz_solonote", "wrap", s)
s = start(); s.make(0); s.make(1); s.open(0, 0, -1); s.open(1, 1); s.midi(0, 1, 60, 1); s.midi(1, 1, 61, 2)
s.open(1, 6); s.midi(1, 1, 200, 3); s.midi(1, 0, 150, 0); s.setting(1, 1, 0, 0); s.midi(1, 1, 62, 4); s.close(0)
save("fuzz_solonote", "tables", s)

# rv_Keyrange: default and shuffled bounds.
s = start(); s.make(0); s.open(0, 2)
for v, b in enumerate((36, 48, 60, 72)): s.setting(0, 4, v, b)
for note in (0, 35, 36, 47, 48, 59, 60, 71, 72, 127): s.midi(0, 1, note, 100); s.midi(0, 0, note, 0)
s.status(0, 0xB3, 7, 100); s.status(0, 0xF8, 0, 0); s.close(0)
save("fuzz_keyrange", "bounds", s)
s = start(); s.make(0); s.open(0, 2)
for v, b in enumerate((60, 48, -1, 128)): s.setting(0, 4, v, b)
for note in (47, 50, 200, 255): s.midi(0, 1, note, 64, channel=3)
s.open(0, 7, 6); s.midi(0, 1, 80, 1); s.close(0)
save("fuzz_keyrange", "shuffled", s)

# rv_Sixteenway: every channel under each mode.
for mode in (1, 2, 0):
    s = start(); s.make(0); s.open(0, 2); s.setting(0, 1, 0, mode)
    for ch in range(16): s.status(0, 0x90 | ch, 60, 100)
    s.status(0, 0xC5, 7, 0); s.status(0, 0xE3, 0, 0x40); s.status(0, 0xFE, 0, 0); s.status(0, 0x05, 1, 2)
    s.close(0)
    save("fuzz_sixteenway", f"mode{mode}", s)
s = start(); s.make(0); s.open(0, 1); s.status(0, 0x9F, 60, 100); s.open(0, 13, 0); s.status(0, 0x90, 1, 1); s.close(0)
save("fuzz_sixteenway", "tables", s)
