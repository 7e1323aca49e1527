// SPDX-License-Identifier: MIT
// The commands with RTP in pcap files: dialwav --format pcap into
// dialwav-decode, tshark reading what dialwav writes, dialwav-decode reading
// what scapy writes (tests/pcap_maker.py), and the failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/sha256.h"
#include "support/temp_dir.h"

namespace dialwav {
namespace {

using testing::ProcessOutcome;

#ifdef DIALWAV_HAVE_PCAP
// Only the decoder's side depends on this. Tests that merely write a capture, or hand it to
// tshark, run with either value, so writing is covered in a build without libpcap too.
constexpr bool kReadsPcap = true;
#else
constexpr bool kReadsPcap = false;
#endif

// Peers run on this host only: not under an emulator's launcher.
bool PeersRun() { return std::string(DIALWAV_LAUNCHER_TEXT).empty(); }

// GoogleTest builds a new fixture object for each test, so every test has its own directory and
// its own path for call.pcap. Within one test the path is shared: a second Dialwav call or a
// WriteBytes on it replaces what the earlier steps left there.
class PcapCommand : public ::testing::Test {
 protected:
  ProcessOutcome Dialwav(const std::vector<std::string>& args) {
    return testing::RunProcess(DIALWAV_EXE, args, dir.path().string());
  }
  // Tests that pass "-" as the file also pass an input made from the capture's path, so that the
  // decoder reads the same bytes from standard input.
  ProcessOutcome Decode(const std::vector<std::string>& args, const testing::Input& input = {}) {
    return testing::RunProcess(DIALWAV_DECODE_EXE, args, dir.path().string(), input);
  }
  // Must stay declared before pcap, whose initializer calls dir.File; members are initialized in
  // order of declaration.
  testing::TempDir dir;
  std::string pcap = dir.File("call.pcap");
};

// The stream line for a capture written without --ssrc, --rtp-src or --rtp-dst. It ends in a space
// so that a test can append the payload's name, PCMU or PCMA. Tests that set one of those options
// spell out the whole line instead.
const char kStream[] = "stream 0x0000162e 192.0.2.10:4000 -> 198.51.100.20:5004 ";

// Writes all sixteen keys with dialwav to standard output, keeps that in a file, and feeds the
// file to the decoder's standard input. The cases vary the way the keys are sent, the packet time,
// the encoding and both spellings of options, "--name value" and "--name=value".
TEST_F(PcapCommand, EveryKeyRoundTripsBothWays) {
  if (!kReadsPcap) GTEST_SKIP() << "built without libpcap";
  struct Case {
    std::vector<std::string> options;
    const char* expected;
  };
  const std::string all = "0123456789*#ABCD";
  const std::string in = std::string("  in-band ") + all + "\n";
  const std::string out = std::string("  rfc4733 ") + all + "\n";
  const Case cases[] = {
      {{}, "PCMU\n"},  // in-band by default
      {{"--dtmf", "rfc4733", "--ptime", "10", "--encoding", "alaw"}, "PCMA\n"},
      {{"--dtmf", "both", "--ptime", "30"}, "PCMU\n"},
      {{"--dtmf=both", "--encoding=alaw", "--tone", "45", "--gap", "45", "--rate", "8000"}, "PCMA\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--format", "pcap", "--keys-abcd"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("0123456789*#ABCD");
    args.push_back("-");
    const std::string shown = ::testing::PrintToString(c.options);
    // RunCommand is used here in place of Dialwav because it takes the file that receives standard
    // output; the capture goes straight into pcap, where the decoder then finds it.
    const ProcessOutcome wrote = testing::RunCommand(
        [&] {
          std::vector<std::string> cmd{DIALWAV_EXE};
          cmd.insert(cmd.end(), args.begin(), args.end());
          return cmd;
        }(),
        pcap, dir.File("err"));
    ASSERT_EQ(wrote.status, 0) << shown;
    const ProcessOutcome read = Decode({"-"}, {pcap, true});
    EXPECT_EQ(read.status, 0) << shown << read.err;
    // Relies on the DTMF option coming first in a case. No options means the default, in-band;
    // "--dtmf=both" is matched whole; otherwise the second string is the value, as in {"--dtmf",
    // "rfc4733", ...}, which gives "rfc4733". A new case with another option in front would get
    // the wrong expectation.
    const std::string dtmf = c.options.empty() ? "inband" : c.options[0] == "--dtmf=both" ? "both" : c.options[1];
    std::string expected = std::string(kStream) + c.expected;
    // The order of the lines is part of the check: in-band, then rfc4733, then the verdict. The
    // verdict appears only if both ways carry keys, so "rfc4733" expects one line of keys and
    // "both" expects two and "agree".
    if (dtmf != "rfc4733") expected += in;
    if (dtmf != "inband") expected += out;
    if (dtmf == "both") expected += "  agree\n";
    EXPECT_EQ(read.out, expected) << shown;
    EXPECT_EQ(read.err, "");
  }
}

// The bytes are the project's own, the same on every host and build.
TEST_F(PcapCommand, TheSameBytesEverywhere) {
  // Sequence number and timestamp start just below their limits, so the hash covers both wraps.
  // From 65530 the seventh packet has number 0. The timestamp has 296 units left, and at 240 units
  // for each 30 ms of audio it passes 2^32 at the third audio packet.
  ASSERT_EQ(Dialwav({"--format", "pcap", "--dtmf", "both", "--ptime", "30", "--ssrc", "0xDEADBEEF",
                     "--rtp-src", "10.1.2.3:16384", "--rtp-dst", "10.3.2.1:16386", "--rtp-seq",
                     "65530", "--rtp-timestamp", "4294967000", "--pcap-start", "1798761600",
                     "--event-pt", "96", "1#,D", pcap})
                .status,
            0);
  // The hash covers the whole file, headers and payload alike, so any intended change to what
  // dialwav writes for these options needs a new value here. A mismatch does not tell which field
  // moved.
  EXPECT_EQ(testing::Sha256Hex(testing::ReadBytes(pcap)),
            "45e1a03ca98e84bd8b99017b8fe17f5737d55f885cc688a216eb46a24c61c158");
}

// Each case must fail with status 1, give its message up to the end of a line, and leave no output
// file. In the first case the output is named call.pcap and --ssrc is still refused, so the file's
// name alone does not select the format. In the last, the start is the largest 32-bit number and
// it is the end of the call that is refused.
TEST_F(PcapCommand, RefusesWhatRtpCannotCarry) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--ssrc", "5"}, "Option --ssrc needs --format pcap"},
      {{"--format", "wav", "--dtmf", "both"}, "Option --dtmf needs --format pcap"},
      {{"--format", "mp3"}, "Option --format takes wav, raw, au or pcap, not \"mp3\""},
      {{"--format", "pcap", "--encoding", "pcm16"},
       "Option --encoding takes ulaw or alaw with --format pcap, not \"pcm16\""},
      {{"--format", "pcap", "--rate", "16000"},
       "Option --rate takes 8000 with --format pcap, not \"16000\""},
      {{"--format", "pcap", "--ptime", "25"}, "Option --ptime takes 10, 20 or 30 (ms), not \"25\""},
      {{"--format", "pcap", "--dtmf", "sip"},
       "Option --dtmf takes inband, rfc4733 or both, not \"sip\""},
      {{"--format", "pcap", "--rtp-src", "[::1]:5"},
       "Option --rtp-src takes an IPv4 address and port, IP:PORT, not \"[::1]:5\""},
      {{"--format", "pcap", "--event-pt", "72"},
       "Option --event-pt takes a payload type from 96 to 127, not \"72\""},
      {{"--format", "pcap", "--ssrc", "4294967296"},
       "Option --ssrc takes a whole number from 0 to 4294967295 (or 0x and hexadecimal digits), "
       "not \"4294967296\""},
      {{"--format", "pcap", "--rtp-seq"}, "Option --rtp-seq needs a value: a whole number from 0 to 65535"},
      {{"--format", "pcap", "--pcap-start", "4294967295"},
       "The call ends after the last time a pcap file holds (2106-02-07)."},
  };
  for (const Case& c : cases) {
    // The options follow the keys and the file name, so the parser must also accept them after the
    // positional arguments.
    std::vector<std::string> args = {"123", pcap};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessOutcome run = Dialwav(args);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_NE(run.err.find(std::string(c.message) + "\n"), std::string::npos) << run.err;
    // The cases share one path, so a file left by one of them would fail the later ones as well.
    EXPECT_FALSE(std::filesystem::exists(testing::PathOf(pcap))) << c.message;
  }
}

// tshark, an independent reader, sees the stream and the events that dialwav
// means to write.
TEST_F(PcapCommand, TsharkReadsTheStreamAndItsEvents) {
  // An empty path means that the build has no tshark. There is no check of kReadsPcap, since
  // tshark does the reading here and the decoder is not run.
  const std::string tshark = DIALWAV_TSHARK;
  if (tshark.empty() || !PeersRun()) GTEST_SKIP() << "no tshark";
  // Both counters wrap early in this call: the sequence number reaches 0 at the third packet, and
  // the second audio timestamp is 4294967200 + 160 - 2^32 = 64.
  ASSERT_EQ(Dialwav({"--format", "pcap", "--dtmf", "both", "--tone", "100", "--gap", "60",
                     "--rtp-seq", "65534", "--rtp-timestamp", "4294967200", "--pcap-start", "1000",
                     "--ssrc", "0x1234ABCD", "95", pcap})
                .status,
            0);
  // The order of the -e options fixes the indexes of f below: f[0] is the time, f[6] the sequence
  // number, f[9] the payload type and f[10] to f[13] the event. A field added in the middle shifts
  // all that follow. The -d option makes tshark treat port 5004 as RTP, and the two -o options
  // make it verify the checksums.
  const ProcessOutcome run = testing::RunCommand(
      {tshark, "-r", pcap, "-o", "udp.check_checksum:TRUE", "-o", "ip.check_checksum:TRUE", "-d",
       "udp.port==5004,rtp", "-T", "fields", "-E", "separator=,", "-e", "frame.time_epoch", "-e",
       "ip.src", "-e", "udp.srcport", "-e", "ip.checksum.status", "-e", "udp.checksum.status",
       "-e", "rtp.ssrc", "-e", "rtp.seq", "-e", "rtp.timestamp", "-e", "rtp.marker", "-e",
       "rtp.p_type", "-e", "rtpevent.event_id", "-e", "rtpevent.end_of_event", "-e",
       "rtpevent.volume", "-e", "rtpevent.duration"},
      dir.File("tshark.out"), dir.File("tshark.err"));
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string line;
  int row = 0, audio = 0;
  std::vector<std::string> events;
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
    // Audio packets have no event fields, so their lines end in commas, and getline yields nothing
    // after the last comma. Such a line gives 13 strings; without the padding f[13] would be out
    // of range.
    f.resize(14);
    EXPECT_EQ(f[1], "192.0.2.10");
    EXPECT_EQ(f[2], "4000");
    EXPECT_EQ(f[3], "1") << "IP checksum";
    EXPECT_EQ(f[4], "1") << "UDP checksum";
    EXPECT_EQ(f[5], "0x1234abcd");
    // Audio and event packets share one run of sequence numbers, so this counts rows of both
    // kinds, while the audio timestamps below count audio packets only.
    EXPECT_EQ(std::stoul(f[6]), (65534u + static_cast<unsigned>(row)) % 65536) << line;
    if (f[9] == "0") {
      // Audio: 20 ms, 160 timestamp units, apart.
      EXPECT_EQ(std::stoul(f[7]), (4294967200ull + 160ull * static_cast<unsigned>(audio)) % 4294967296ull);
      EXPECT_DOUBLE_EQ(std::stod(f[0]), 1000 + 0.02 * audio);
      EXPECT_EQ(f[8], "0");
      ++audio;
    } else {
      EXPECT_EQ(f[9], "101");
      // Marker, key, end flag, volume and duration, in that order: "1 9 0 1 160" is the first
      // packet of key 9, with 160 units elapsed.
      events.push_back(f[8] + " " + f[10] + " " + f[11] + " " + f[12] + " " + f[13]);
    }
    ++row;
  }
  // Key 9 from 0 to 100 ms (800 units), key 5 from 160 to 260 ms (from
  // sample 1281: a segment of the schedule ends with the sample at its end).
  const std::vector<std::string> expected = {
      "1 9 0 1 160", "0 9 0 1 320", "0 9 0 1 480", "0 9 0 1 640", "0 9 1 1 800", "0 9 1 1 800",
      "0 9 1 1 800", "1 5 0 1 159", "0 5 0 1 319", "0 5 0 1 479", "0 5 0 1 639", "0 5 0 1 799",
      "0 5 1 1 800", "0 5 1 1 800", "0 5 1 1 800"};
  // Only the first packet of a key has the marker, and the final one is sent three times with the
  // end flag. Durations are measured at multiples of 160 samples: key 5 starts at 1281, so the
  // packet at 1440 reports 159, and the following ones 319 to 799 before the end at 800.
  EXPECT_EQ(events, expected);
  EXPECT_EQ(audio, 17);  // 320 ms and one sample, filled to 340
  // Its analysis of the stream: one stream of both payloads, nothing lost,
  // no problem flagged.
  const ProcessOutcome streams = testing::RunCommand(
      {tshark, "-r", pcap, "-d", "udp.port==5004,rtp", "-q", "-z", "rtp,streams"},
      dir.File("streams.out"), dir.File("streams.err"));
  ASSERT_EQ(streams.status, 0) << streams.err;
  // This report prints the SSRC with capital digits, unlike the field output above. Everything
  // after this point looks only at the rest of that one line.
  const std::size_t at = streams.out.find("0x1234ABCD");
  ASSERT_NE(at, std::string::npos) << streams.out;
  const std::string summary = streams.out.substr(at, streams.out.find('\n', at) - at);
  EXPECT_NE(summary.find("g711U, rtpevent"), std::string::npos) << summary;
  EXPECT_NE(summary.find(" 0 (0.0%)"), std::string::npos) << summary;
  // The report marks a stream that has problems with a capital X. The search is case-sensitive, so
  // the x in "0x" is not in the way.
  EXPECT_EQ(summary.find('X'), std::string::npos) << summary;
}

// Captures that scapy makes, with what a network and a capture do to them.
TEST_F(PcapCommand, ReadsCapturesMadeByScapy) {
  if (!kReadsPcap) GTEST_SKIP() << "built without libpcap";
  const std::string python = DIALWAV_SCAPY_PYTHON;
  if (python.empty() || !PeersRun()) GTEST_SKIP() << "no python3 with scapy";
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* expected;
  };
  // The name selects what pcap_maker.py builds and also names the file. Two captures are read
  // twice to show an option's effect: --rtp-port 7002 keeps one stream of three, and with
  // --event-pt=101 the "events" stream is still listed but has no keys.
  const Case cases[] = {
      {"loss", {}, "stream 0x00001111 192.0.2.1:40000 -> 192.0.2.2:40002 PCMU\n  in-band 159\n"},
      {"reorder", {}, "stream 0x00002222 192.0.2.1:40000 -> 192.0.2.2:40002 PCMU\n  in-band 2580\n"},
      {"wrap", {}, "stream 0x00003333 192.0.2.1:40000 -> 192.0.2.2:40002 PCMA\n  in-band 147*\n"},
      {"streams", {},
       "stream 0x0000000a 10.0.0.1:5000 -> 10.0.0.2:6000 PCMU\n  in-band 12\n"
       "stream 0x0000000b 10.0.0.2:6000 -> 10.0.0.1:5000 PCMU\n  in-band 34\n"
       "stream 0x0000000c 10.0.0.3:7000 -> 10.0.0.4:7002 PCMU\n  in-band #\n"},
      {"streams", {"--rtp-port", "7002"},
       "stream 0x0000000c 10.0.0.3:7000 -> 10.0.0.4:7002 PCMU\n  in-band #\n"},
      {"events", {}, "stream 0x00004444 192.0.2.1:40000 -> 192.0.2.2:40004 PCMU\n  rfc4733 78D#\n"},
      {"events", {"--event-pt=101"}, "stream 0x00004444 192.0.2.1:40000 -> 192.0.2.2:40004 PCMU\n"},
      {"differ", {},
       "stream 0x00005555 192.0.2.1:40000 -> 192.0.2.2:40002 PCMU\n  in-band 12\n  rfc4733 13\n"
       "  differ\n"},
      {"ipv6vlan", {},
       "stream 0x00006666 [2001:db8::10]:30000 -> [2001:db8:0:1::20]:30002 PCMU\n  in-band 69\n"},
      {"sll", {}, "stream 0x00007777 192.0.2.7:9000 -> 192.0.2.8:9002 PCMU\n  in-band 0\n"},
      {"pcapng", {}, "stream 0x00008888 192.0.2.1:40000 -> 192.0.2.2:40002 PCMU\n  in-band *#\n"},
      {"bigendian", {}, "stream 0x00009999 192.0.2.1:40000 -> 192.0.2.2:40002 PCMU\n  in-band D\n"},
  };
  for (const Case& c : cases) {
    const std::string file = dir.File(std::string(c.name) + ".pcap");
    const ProcessOutcome made = testing::RunCommand(
        {python, DIALWAV_TEST_SOURCE "/pcap_maker.py", c.name, file}, dir.File("made.out"),
        dir.File("made.err"));
    ASSERT_EQ(made.status, 0) << c.name << made.err;
    std::vector<std::string> args = c.options;
    args.push_back(file);
    const ProcessOutcome read = Decode(args);
    EXPECT_EQ(read.status, 0) << c.name << read.err;
    EXPECT_EQ(read.out, c.expected) << c.name;
    // Lost packets, or keys that differ between the two ways, are reported on standard output at
    // most; status stays 0 and standard error stays empty.
    EXPECT_EQ(read.err, "") << c.name;
  }
}

TEST_F(PcapCommand, FailuresPartWayPrintTheKeysReadThenTheReason) {
  ASSERT_EQ(Dialwav({"--format", "pcap", "--dtmf", "both", "147", pcap}).status, 0);
  const std::vector<std::uint8_t> whole = testing::ReadBytes(pcap);
  // A build without libpcap still checks its own message here and then leaves, since the cases
  // below need a decoder that gets into the file.
  if (!kReadsPcap) {
    const ProcessOutcome run = Decode({pcap});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Cannot read " + pcap + ": pcap input needs libpcap, which this build lacks\n");
    return;
  }
  // The size of one audio packet in the file: record header 16, Ethernet 14, IPv4 20, UDP 8, RTP
  // 12 and 160 samples of one byte for 20 ms, 230 bytes together.
  const std::size_t record = 16 + 14 + 20 + 8 + 12 + 160;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* out;
    const char* reason;
  };
  // Keeps 24 + 21 * 230 + 40 = 4894 bytes, the 24 being the file header. Event packets are shorter
  // than 230 bytes, so this is a distance and not a count of packets. It has to end inside a
  // packet, after key 4 is complete in both ways and before key 7 is; a change to dialwav's
  // default timing can mean choosing it anew.
  std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + 24 + 21 * record + 40);
  std::vector<std::uint8_t> link = whole;
  // Byte 20 is the low byte of the link type in the little-endian file header. The other three
  // bytes keep their zeros, so the decoder reads 147.
  link[20] = 147;
  const Case cases[] = {
      {"cut inside a packet", cut, "  in-band 14\n  rfc4733 14\n  agree\n", "truncated"},
      {"an unknown link type", link, "", "link type 147 is not read"},
      {"the file header cut", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 10), "",
       "truncated"},
  };
  for (const Case& c : cases) {
    testing::WriteBytes(pcap, c.bytes);
    // The same bytes are read by path and through standard input, and only the name in the message
    // may differ.
    for (const bool pipe : {false, true}) {
      const ProcessOutcome run = pipe ? Decode({"-"}, {pcap, true}) : Decode({pcap});
      const std::string name = pipe ? "standard input" : pcap;
      EXPECT_EQ(run.status, 1) << c.name;
      // An empty out stands for failures before any packet was read, where not even the stream
      // line is printed.
      EXPECT_EQ(run.out, *c.out ? std::string(kStream) + "PCMU\n" + c.out : "") << c.name;
      EXPECT_EQ(run.err.rfind("Cannot read " + name + ": ", 0), 0u) << run.err;
      EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
      // The first newline is the last character, so the message is exactly one line. Empty text
      // would make both sides npos; the check of the prefix above rules that out.
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
  }
}

TEST_F(PcapCommand, RtpOptionsOfTheDecoder) {
  ASSERT_EQ(Dialwav({"5", dir.File("five.wav")}).status, 0);
  ProcessOutcome run = Decode({"--rtp-port", "5004", dir.File("five.wav")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Option --rtp-port reads pcap input; " + dir.File("five.wav") + " is none\n");
  // No capture has been written yet in this test, so the value is refused before the file matters.
  // The decoder takes 0 to 127, a wider range than the 96 to 127 of dialwav's option of the same
  // name.
  run = Decode({"--event-pt", "128", pcap});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Option --event-pt takes a whole number from 0 to 127, not \"128\"\n");
  if (!kReadsPcap) return;
  ASSERT_EQ(Dialwav({"--format", "pcap", "--dtmf", "rfc4733", "--event-pt", "120", "--tone", "200",
                     "--rtp-dst", "192.0.2.99:7078", "*", pcap})
                .status,
            0);
  // The decoder is not told that the events use payload type 120, yet it must find them.
  run = Decode({"--events", "--rtp-port=7078", pcap});
  EXPECT_EQ(run.status, 0) << run.err;
  // Levels are relative to a full-scale sine, which is 3.17 dBm0, so -1 - 3.17 = -4.17 prints as
  // -4.2.
  EXPECT_EQ(run.out,
            "stream 0x0000162e 192.0.2.10:4000 -> 192.0.2.99:7078 PCMU\n"
            "  rfc4733 * 0.000 0.200 -4.2\n");  // volume 1: -1 dBm0
  // No stream goes to port 5004, since the capture was written for 7078, so not even a stream line
  // is printed.
  run = Decode({"--rtp-port", "5004", pcap});
  EXPECT_EQ(run.out, "");
}

// --json, --expect and call-progress tones, with the keys in both ways.
TEST_F(PcapCommand, JsonAndExpectOnCaptures) {
  if (!kReadsPcap) GTEST_SKIP() << "built without libpcap";
  // The dial tone of one second in front moves the first key to 1.0 s; neither it nor the busy
  // tone may show up as a key.
  ASSERT_EQ(Dialwav({"--format", "pcap", "--dtmf", "both", "--lead", "dial:1", "--trail", "busy:1",
                     "--level", "-10dBm0", "123", pcap})
                .status,
            0);
  ProcessOutcome run = Decode({"--json", pcap});
  ASSERT_EQ(run.status, 0) << run.err;
  // Each key twice, in time order, heard and sent at the same level: -10
  // dBm0 a tone is volume 7, -7 dBm0 for the pair, 10.17 dB below a
  // full-scale sine.
  const std::regex object(
      R"re(\{"key":"([0-9])","start":([0-9.]+),"end":([0-9.]+),"level_db":(-[0-9.]+),)re"
      R"re("source":"(inband|rfc4733)","ssrc":"0x0000162e"\})re");
  std::istringstream lines(run.out);
  std::string line, keys, sources;
  while (std::getline(lines, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, object)) << line;
    keys += m[1].str();
    sources += m[5].str()[0];
    // Keys start 190 ms apart, the 120 ms tone and the gap after it, so key 3 is expected at 1.0 +
    // 0.19 * 2 = 1.38 s. The tolerance of 10 ms leaves room for the detector, whose start is not
    // exactly the event's.
    EXPECT_NEAR(std::stod(m[2].str()), 1.0 + 0.19 * (m[1].str()[0] - '1'), 0.01) << line;
    EXPECT_NEAR(std::stod(m[4].str()), -10.17, 0.2) << line;
  }
  EXPECT_EQ(keys, "112233");
  EXPECT_EQ(sources, "iririr");  // the detector's start a few ms before the event's

  const std::string block = std::string(kStream) + "PCMU\n  in-band 123\n  rfc4733 123\n  agree\n";
  // The dashes in the expected keys are ignored, so "1-2-3" matches 123.
  run = Decode({"--expect", "1-2-3", pcap});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, block);
  // A difference gives status 2, apart from the 1 of a failure. Standard output is the same as for
  // a match, and each way that carried keys gets its own line on standard error.
  run = Decode({"--expect=124", pcap});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, block);
  EXPECT_EQ(run.err,
            "Expected 124, heard 123 (stream 0x0000162e, in-band)\n"
            "Expected 124, heard 123 (stream 0x0000162e, rfc4733)\n");
  run = Decode({"--channel", "0", pcap});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Option --channel reads audio files; " + pcap + " is a capture\n");

  // The detector's settings hold for the audio: tones of 120 ms are too
  // short for --min-tone 200, and only the events' keys are left.
  run = Decode({"--min-tone", "200", pcap});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, std::string(kStream) + "PCMU\n  rfc4733 123\n");

  // A capture of a busy tone alone carries no keys.
  ASSERT_EQ(Dialwav({"--format", "pcap", "--trail", "busy:2", "", pcap}).status, 0);
  // With no keys in either way there is one message, which names no stream. Expecting the empty
  // string from the same capture succeeds.
  run = Decode({"--expect", "5", pcap});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, std::string(kStream) + "PCMU\n");
  EXPECT_EQ(run.err, "Expected 5, heard nothing\n");
  EXPECT_EQ(Decode({"--expect", "", pcap}).status, 0);
  // A failure to read wins over a difference.
  std::vector<std::uint8_t> bytes = testing::ReadBytes(pcap);
  // Cuts into the payload of the last packet, so the read fails at the very end. The same
  // arguments gave status 2 on the whole file and must now give 1.
  bytes.resize(bytes.size() - 7);
  testing::WriteBytes(pcap, bytes);
  EXPECT_EQ(Decode({"--expect", "5", pcap}).status, 1);
}

}  // namespace
}  // namespace dialwav
