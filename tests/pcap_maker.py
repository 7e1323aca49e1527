#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Makes captures of RTP calls with scapy, independently of dialwav's own
# writer, for the tests of dialwav-decode's pcap reading: python3
# pcap_maker.py CASE OUT. The touch tones are computed here (two sines,
# G.711 by the ITU formulas) and the packets laid out by scapy's layers; each
# case mangles the packets as a network or a capture does (loss, reordering,
# duplicates, wrap, several streams, both directions, other link types).
import math
import struct
import sys

from scapy.all import (ARP, IP, TCP, UDP, CookedLinux, Dot1Q, Ether, IPv6, IPv6ExtHdrDestOpt,
                       PcapNgWriter, PcapWriter, Raw)

RATE = 8000
KEYS = {'1': (697, 1209), '2': (697, 1336), '3': (697, 1477), 'A': (697, 1633),
        '4': (770, 1209), '5': (770, 1336), '6': (770, 1477), 'B': (770, 1633),
        '7': (852, 1209), '8': (852, 1336), '9': (852, 1477), 'C': (852, 1633),
        '*': (941, 1209), '0': (941, 1336), '#': (941, 1477), 'D': (941, 1633)}
EVENT = {k: i for i, k in enumerate('0123456789*#ABCD')}


def ulaw(x):
    # G.711 mu-law of a 16-bit sample: bias 132, segment and mantissa, inverted.
    sign = 0x80 if x < 0 else 0
    x = min(abs(x), 32635) + 132
    exponent = max(0, x.bit_length() - 8)
    mantissa = (x >> (exponent + 3)) & 0x0F
    return ~(sign | (exponent << 4) | mantissa) & 0xFF


def alaw(x):
    sign = 0x80 if x >= 0 else 0
    x = min(abs(x), 32767) >> 3
    if x < 32:
        code = x >> 1
    else:
        exponent = x.bit_length() - 5
        code = (exponent << 4) | ((x >> exponent) & 0x0F)
    return (sign | code) ^ 0x55


def tones(dial, tone=0.1, gap=0.1, lead=0.1):
    """16-bit samples of the dial string: lead silence, then tone and gap per key."""
    samples = [0] * int(lead * RATE)
    for key in dial:
        low, high = KEYS[key]
        n = int(tone * RATE)
        samples += [int(8000 * math.sin(2 * math.pi * low * i / RATE) +
                        8000 * math.sin(2 * math.pi * high * i / RATE)) for i in range(n)]
        samples += [0] * int(gap * RATE)
    return samples


def rtp(pt, seq, ts, ssrc, payload, marker=False):
    return struct.pack('!BBHII', 0x80, (0x80 if marker else 0) | pt, seq & 0xFFFF,
                       ts & 0xFFFFFFFF, ssrc) + payload


class Call:
    """One stream's packets, as (time, RTP bytes), in sending order."""

    def __init__(self, ssrc, seq=1000, ts=50000, ptime=20, law=ulaw, pt=0):
        self.ssrc, self.seq, self.ts0, self.ptime, self.law, self.pt = ssrc, seq, ts, ptime, law, pt
        self.packets = []

    def audio(self, samples, start=0.0):
        n = self.ptime * RATE // 1000
        for k in range(0, len(samples), n):
            chunk = samples[k:k + n]
            chunk += [0] * (n - len(chunk))
            body = bytes(self.law(v) for v in chunk)
            self.packets.append((start + k / RATE, rtp(self.pt, self.seq, self.ts0 + k, self.ssrc, body)))
            self.seq += 1

    def event(self, key, at, duration, pt=96, volume=10, step=160, ends=3, segment=0xFFFF):
        """RFC 4733 reports of one key from sample `at`, in segments."""
        code = EVENT[key]
        seg_start, first = at, True
        t = step
        while True:
            reached = min(t, duration)
            while at + reached - seg_start > segment:
                for _ in range(ends):
                    body = struct.pack('!BBH', code, volume, segment)
                    self.packets.append(((at + t) / RATE, rtp(pt, self.seq, self.ts0 + seg_start,
                                                              self.ssrc, body, first)))
                    self.seq += 1
                    first = False
                seg_start += segment
            end = reached == duration
            body = struct.pack('!BBH', code, (0x80 if end else 0) | volume, at + reached - seg_start)
            for _ in range(ends if end else 1):
                self.packets.append(((at + t) / RATE, rtp(pt, self.seq, self.ts0 + seg_start,
                                                          self.ssrc, body, first)))
                self.seq += 1
                first = False
            if end:
                return
            t += step


def ether():
    # Addresses given, or scapy would look for them on the network.
    return Ether(src='02:00:00:00:00:0a', dst='02:00:00:00:00:0b')


def udp4(src, dst, sport, dport, payload):
    return ether() / IP(src=src, dst=dst) / UDP(sport=sport, dport=dport) / Raw(payload)


def write(out, frames, linktype=None, ng=False, **options):
    writer = PcapNgWriter(out) if ng else PcapWriter(out, linktype=linktype, sync=True, **options)
    for t, frame in frames:
        frame.time = 1700000000 + t
        writer.write(frame)
    writer.close()


def on_ether(packets, src='192.0.2.1', dst='192.0.2.2', sport=40000, dport=40002):
    return [(t, udp4(src, dst, sport, dport, p)) for t, p in packets]


def case_loss(out):
    # Single packets lost inside keys (at 20 and 30 ms), ten in a row in a pause.
    call = Call(0x1111, ptime=30)
    call.audio(tones('159', tone=0.12, gap=0.3))
    p = call.packets
    lost = {6, 19, 22, 23, 24, 25, 26, 27, 28, 29}
    write(out, on_ether([x for i, x in enumerate(p) if i not in lost]))


def case_reorder(out):
    # Neighbours swapped, one packet 5 places late, duplicates, one far too late.
    call = Call(0x2222)
    call.audio(tones('2580'))
    p = list(call.packets)
    for i in range(10, len(p) - 1, 7):
        p[i], p[i + 1] = p[i + 1], p[i]
    p.insert(30, p.pop(24))
    p = p + p[40:45]  # repeats long after
    p.insert(15, p[14])
    write(out, on_ether(p))


def case_wrap(out):
    # Sequence numbers and timestamps wrap inside the call.
    call = Call(0x3333, seq=65500, ts=0xFFFFF000, law=alaw, pt=8)
    call.audio(tones('147*'))
    write(out, on_ether(call.packets))


def case_streams(out):
    # Both directions of a call and a second call, interleaved, amid other traffic.
    a = Call(0xA, seq=10)
    a.audio(tones('12'))
    b = Call(0xB, seq=20000)
    b.audio(tones('34', lead=0.05))
    c = Call(0xC, seq=300)
    c.audio(tones('#', lead=0.3))
    frames = on_ether(a.packets, '10.0.0.1', '10.0.0.2', 5000, 6000) + \
        on_ether(b.packets, '10.0.0.2', '10.0.0.1', 6000, 5000) + \
        on_ether(c.packets, '10.0.0.3', '10.0.0.4', 7000, 7002)
    for i in range(20):
        frames.append((0.001 + i * 0.05, udp4('10.0.0.9', '10.0.0.1', 53, 5353, bytes(range(40)))))
        frames.append((0.002 + i * 0.05, ether() / IP(src='10.0.0.1', dst='10.0.0.9') /
                       TCP(sport=5060, dport=5060) / Raw(rtp(0, i, i * 160, 0xD, bytes(160)))))
    frames.append((0.003, ether() / ARP(hwsrc='02:00:00:00:00:0a', psrc='10.0.0.1', pdst='10.0.0.2')))
    # A fragment of a UDP datagram that would look like RTP.
    frag = IP(src='10.0.0.5', dst='10.0.0.6', flags='MF', proto=17) / Raw(
        bytes(UDP(sport=1, dport=2)) + rtp(0, 1, 0, 0xE, bytes(160)))
    frames.append((0.004, ether() / frag))
    frames.sort(key=lambda f: f[0])
    write(out, frames)


def case_events(out):
    # Events (PT 96, found without being named) over a second of silent
    # audio: a lost first report (no marker then), every end repeated, and
    # an event of 10 s in segments, its updates every 100 ms.
    call = Call(0x4444, ptime=20)
    call.audio([0] * RATE)
    audio = call.packets
    call.packets = []
    call.seq = 5000
    call.event('7', 1600, 960)
    call.event('8', 4800, 960)
    call.event('D', 8000, 80000, step=800)
    call.event('#', 96000, 800)
    events = call.packets
    del events[len(events) - 5]  # a report inside '#'... keeps its end
    del events[6]                # the first report of '8'
    write(out, on_ether(sorted(audio + events, key=lambda x: x[0]), dport=40004))


def case_differ(out):
    # The audio says 12, the events 13.
    call = Call(0x5555)
    call.audio(tones('12'))
    audio = call.packets
    call.packets = []
    call.event('1', 800, 800)
    call.event('3', 2400, 800)
    write(out, on_ether(sorted(audio + call.packets, key=lambda x: x[0])))


def case_ipv6vlan(out):
    # IPv6 behind an 802.1Q tag, with a destination-options header.
    call = Call(0x6666)
    call.audio(tones('69'))
    write(out, [(t, ether() / Dot1Q(vlan=12) / IPv6(src='2001:db8::10', dst='2001:db8:0:1::20') /
                 IPv6ExtHdrDestOpt() / UDP(sport=30000, dport=30002) / Raw(p))
                for t, p in call.packets])


def case_sll(out):
    # A Linux cooked capture (link type 113).
    call = Call(0x7777)
    call.audio(tones('0'))
    write(out, [(t, CookedLinux(pkttype=0, lladdrtype=1, lladdrlen=6, proto=0x0800) /
                 IP(src='192.0.2.7', dst='192.0.2.8') / UDP(sport=9000, dport=9002) / Raw(p))
                for t, p in call.packets], linktype=113)


def case_pcapng(out):
    call = Call(0x8888)
    call.audio(tones('*#'))
    write(out, on_ether(call.packets), ng=True)


def case_bigendian(out):
    # A pcap file in big-endian byte order with nanosecond times.
    call = Call(0x9999)
    call.audio(tones('D'))
    write(out, on_ether(call.packets), endianness='>', nano=True)


if __name__ == '__main__':
    globals()['case_' + sys.argv[1]](sys.argv[2])
