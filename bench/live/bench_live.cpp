// Measures `kvhost live` through a real JACK server (dummy backend, real-time,
// asynchronous, as a musician runs it):
//   - added latency: frames between where `kvhost run` puts each message of
//     a short phrase and where it arrives live (goal 0);
//   - xruns while 1,000 events a cycle flood the module for SECONDS;
//   - the worst and median time of kvhost's process callback as a share of
//     the period, and messages dropped, as kvhost --stats reports them.
//
//   kv_bench_live KVHOST MODULE PERIOD SECONDS
//
// Prints one line: "result MODULE PERIOD latency xruns worst% median% dropped".
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "event_list.h"
#include "jack_fixture.h"
#include "process.h"

namespace {

// Writes 1,000 events into every cycle while on.
class Flood {
 public:
  Flood() {
    jack_status_t status{};
    client_ = jack_client_open("kvbench_flood", JackNoStartServer, &status);
    if (client_ == nullptr) return;
    port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, onProcess, this);
    jack_set_xrun_callback(client_, onXrun, this);
    jack_activate(client_);
  }
  ~Flood() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  jack_client_t* client() const { return client_; }
  std::string port() const { return jack_port_name(port_); }
  std::atomic<bool> on{false};
  std::atomic<uint64_t> xruns{0};
  std::atomic<uint64_t> unwritten{0};

 private:
  static int onXrun(void* self) {
    static_cast<Flood*>(self)->xruns++;
    return 0;
  }
  static int onProcess(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<Flood*>(arg);
    void* buffer = jack_port_get_buffer(self->port_, frames);
    jack_midi_clear_buffer(buffer);
    if (!self->on.load(std::memory_order_relaxed)) return 0;
    for (uint32_t i = 0; i < 1000; ++i, ++self->counter_) {
      const uint32_t k = self->counter_;
      const jack_midi_data_t bytes[3] = {
          static_cast<jack_midi_data_t>(((k / 3) % 2 == 0 ? 0x90 : 0x80) | (k * 7) % 16),
          static_cast<jack_midi_data_t>(24 + (k * 13) % 80), 64};
      if (jack_midi_event_write(buffer, i * frames / 1000, bytes, 3) != 0) self->unwritten++;
    }
    return 0;
  }
  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  uint32_t counter_ = 0;
};

int fail(const std::string& why) {
  std::fprintf(stderr, "kv_bench_live: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return fail("usage: kv_bench_live KVHOST MODULE PERIOD SECONDS");
  const std::string kvhost = argv[1], module = argv[2];
  const int period = std::stoi(argv[3]), seconds = std::stoi(argv[4]);

  // A phrase with a message on the cycle's last frame and re-triggers that
  // cross into the next cycle; where `kvhost run` puts each message, by pin.
  const auto last = static_cast<uint32_t>(period - 1);
  const std::string phrase = "10 note-on C4 velocity 90\n" + std::to_string(last) +
                             " note-on E4 velocity 80\n" + std::to_string(last + 3) +
                             " note-off E4\n" + std::to_string(last + 20) + " note-off C4\n";
  const kvhost::ProcessResult offline =
      kvhost::runProcess(kvhost, {"run", module, "-", "--sample-rate", "48000"}, phrase, 120);
  if (!offline.exitedWith(0)) return fail("kvhost run: " + offline.describe() + offline.err);
  std::map<std::string, std::vector<int32_t>> expected;  // pin name -> frames
  for (const std::string& line : livetest::nonEmptyLines(offline.out)) {
    if (line[0] == '#') continue;
    const size_t open = line.find('"'), close = line.rfind('"');
    expected[line.substr(open + 1, close - open - 1)].push_back(std::stoi(line));
  }
  for (auto& [pin, frames] : expected) std::stable_sort(frames.begin(), frames.end());

  livetest::JackServer server(period, livetest::JackServer::Mode::measure);
  if (!server.ready()) return fail("jackd did not start");
  livetest::Child live(kvhost, {"live", module, "--stats"});
  if (!live.waitForError("is playing as JACK client")) return fail("kvhost: " + live.err());

  livetest::Player player("kvbench_play");
  std::vector<std::string> outputs;
  for (const auto& [pin, frames] : expected) outputs.push_back(pin);
  livetest::Recorder recorder("kvbench_rec", outputs);
  livetest::connect(player.client(), player.port(), module + ":MIDI In");
  for (size_t i = 0; i < outputs.size(); ++i)
    livetest::connect(player.client(), module + ":" + outputs[i], recorder.port(i));
  player.waitCycles(8);

  std::vector<kvhost::midi::TimedMessage> messages;
  std::string error;
  kvhost::parseEventList(phrase, messages, error);
  size_t want = 0;
  for (const auto& [pin, frames] : expected) want += frames.size();
  const uint32_t base = player.play(messages);
  recorder.waitCount(want);
  player.waitCycles(16);
  std::map<std::string, std::vector<int32_t>> arrived;
  for (const auto& r : recorder.since(0))
    arrived[outputs[r.port]].push_back(static_cast<int32_t>(r.frame - base));
  int32_t latency = 0;
  for (const auto& [pin, frames] : expected) {
    const auto& got = arrived[pin];
    if (got.size() != frames.size()) return fail("live sent a different number of messages");
    for (size_t i = 0; i < frames.size(); ++i) latency = std::max(latency, got[i] - frames[i]);
  }

  Flood flood;
  if (flood.client() == nullptr) return fail("cannot open the flood client");
  livetest::connect(flood.client(), flood.port(), module + ":MIDI In");
  player.waitCycles(8);
  const uint64_t xrunsBefore = flood.xruns.load();
  flood.on = true;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  flood.on = false;
  const uint64_t xruns = flood.xruns.load() - xrunsBefore;
  player.waitCycles(8);

  live.signal(SIGINT);
  if (live.wait() != 0) return fail("kvhost live did not end cleanly: " + live.err());
  double worst = -1, median = -1;
  unsigned long long dropped = 0;
  for (const std::string& line : livetest::nonEmptyLines(live.err())) {
    const size_t at = line.find("callback worst");
    if (at == std::string::npos) continue;
    std::sscanf(line.c_str() + at, "callback worst %lf%% median %lf%% of the period, dropped %llu",
                &worst, &median, &dropped);
  }
  std::printf("result %s %d %d %llu %.1f %.1f %llu %llu\n", module.c_str(), period, latency,
              static_cast<unsigned long long>(xruns), worst, median, dropped,
              static_cast<unsigned long long>(flood.unwritten.load()));
  return 0;
}
