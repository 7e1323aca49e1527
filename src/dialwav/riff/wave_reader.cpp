// SPDX-License-Identifier: MIT
#include "dialwav/riff/wave_reader.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "dialwav/riff/byte_order.h"
#include "dialwav/riff/g711.h"
#include "dialwav/riff/wave_names.h"

namespace dialwav {
namespace {

using names::FormatTagName;
using names::FourCCText;

// The first four tags name encodings that TakeEncoding accepts; the extensible tag sends it on to
// the subformat GUID instead.
constexpr std::uint16_t kTagPcm = 0x0001;
constexpr std::uint16_t kTagFloat = 0x0003;
constexpr std::uint16_t kTagALaw = 0x0006;
constexpr std::uint16_t kTagMuLaw = 0x0007;
constexpr std::uint16_t kTagExtensible = 0xFFFE;

// The bytes of the format chunk that are read; the rest is skipped.
constexpr std::size_t kFormatRead = 64;
// The fields of WAVEFORMATEX behind the chunk header, and of the extensible
// format (cbSize 22 more).
constexpr std::size_t kFormatFields = 16;
constexpr std::size_t kExtensibleFields = 40;
// The ds64 chunk's fixed part: RIFF size, data size, sample count (64-bit
// each) and the length of its table.
constexpr std::size_t kDs64Fields = 28;
// Sample bytes moved per read of the file.
constexpr std::size_t kRawBytes = 64 * 1024;

// The subformat GUIDs of the extensible format that carry a format tag:
// {tag-0000-0010-8000-00AA00389B71}, the tag in the first two bytes.
constexpr unsigned char kTagGuidTail[12] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xAA, 0x00, 0x38};
// The tag's 2 bytes, the 12 of the tail and these 2 make up the GUID's 16.
constexpr unsigned char kTagGuidEnd[2] = {0x9B, 0x71};

// The low half is stored first. The high half is widened before the shift, since shifting a 32-bit
// value by 32 is undefined.
std::uint64_t GetU64LE(const unsigned char* p) {
  return std::uint64_t{GetU32LE(p)} | (std::uint64_t{GetU32LE(p + 4)} << 32);
}

std::string Number(std::uint64_t n) {
  // The largest 64-bit number has 20 digits, which fit with the closing null.
  char text[24];
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(n));
  return text;
}

std::string Hex16(std::uint32_t n) {
  char text[8];
  // The mask keeps the text to four digits, so that it fits the buffer: 0x55 gives "0x0055".
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(n & 0xFFFFu));
  return text;
}

// A GUID as stored (Data1..3 little-endian), in its usual text form.
std::string GuidText(const unsigned char* g) {
  // The text form takes 38 characters and a null.
  char text[40];
  std::snprintf(text, sizeof text,
                "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(GetU32LE(g)), static_cast<unsigned>(GetU16LE(g + 4)),
                static_cast<unsigned>(GetU16LE(g + 6)), g[8], g[9], g[10], g[11], g[12], g[13],
                g[14], g[15]);
  return text;
}

std::string Quoted(FourCC id) {
  std::string text(1, '"');
  text += FourCCText(id);
  text += '"';
  return text;
}

// Ends each refusal of an encoding in TakeEncoding, so it has to change together with the tags
// accepted there.
const char kEncodingsRead[] = "only PCM, IEEE float, mu-law and A-law are read";

}  // namespace

const char* ToString(SampleEncoding encoding) {
  switch (encoding) {
    case SampleEncoding::Pcm:
      return "PCM";
    case SampleEncoding::Float:
      return "IEEE float";
    case SampleEncoding::Ulaw:
      return "mu-law";
    case SampleEncoding::Alaw:
      return "A-law";
  }
  // Reached only by a value outside the enumeration. With no default in the switch, compilers can
  // warn when a new encoding is not handled.
  return "unknown encoding";
}

WaveReader::WaveReader() : WaveReader(NativeFileSystem()) {}

// Only the address is kept, so the file system must outlive its use by the reader.
WaveReader::WaveReader(FileSystem& fileSystem) : fileSystem_(&fileSystem) {}

WaveReader::~WaveReader() = default;

// Resets what the header and the reads have set, but not the fault and its code, so the reason of
// a failed Open can still be asked for. The raw_ buffer also keeps its memory for the next file.
void WaveReader::Close() {
  if (file_) (void)file_->Close();
  file_.reset();
  format_ = WaveFormat{};
  remaining_ = 0;
  frameCountKnown_ = false;
  frameCount_ = framesRead_ = 0;
  dataStart_ = 0;
  dataSize_ = 0;
  ds64Data_ = 0;
  haveDs64_ = false;
}

// Sets the reason and the code together for faults of the file. It does not close the reader; Open
// does that when the header is refused. Wrong arguments set the two fields directly, with
// InvalidArgument.
RiffStatus WaveReader::Refuse(std::string why) {
  fault_ = std::move(why);
  faultCode_ = StatusCode::FileError;
  return RiffStatus::FileError;
}

RiffStatus WaveReader::Open(const char* name) {
  // Closed before the name is looked at, so that a failed Open never leaves the former file open.
  Close();
  if (name == nullptr) {
    fault_ = "no file name";
    faultCode_ = StatusCode::InvalidArgument;
    return RiffStatus::InvalidArgument;
  }
  std::unique_ptr<File> file = fileSystem_->OpenForReading(name);
  if (!file) {
    const std::string why = fileSystem_->LastOpenError();
    return Refuse(why.empty() ? "cannot be opened" : "cannot be opened: " + why);
  }
  return Open(std::move(file));
}

// Takes the file over for good: if the header is refused, the file is closed and released here and
// the caller does not get it back.
RiffStatus WaveReader::Open(std::unique_ptr<File> file) {
  Close();
  fault_.clear();
  if (!file) {
    fault_ = "no file";
    faultCode_ = StatusCode::InvalidArgument;
    return RiffStatus::InvalidArgument;
  }
  file_ = std::move(file);
  const RiffStatus status = ReadHeader();
  // No half-read format stays visible after a refusal: the reader ends up closed, with just the
  // reason kept.
  if (status != RiffStatus::Ok) {
    const std::string why = fault_;
    Close();
    fault_ = why;
  }
  return status;
}

// Delivers all the bytes or refuses. The file's LastError tells a failed read from an input that
// simply ends; the chunk id serves only the text.
RiffStatus WaveReader::HeaderBytes(void* out, std::size_t count, FourCC chunk) {
  const std::size_t got = file_->ReadSome(out, count);
  if (got == count) return RiffStatus::Ok;
  const std::string what = "the " + Quoted(chunk) + " chunk";
  const std::string error = file_->LastError();
  if (!error.empty()) return Refuse("error reading " + what + ": " + error);
  return Refuse("the input ends inside " + what);
}

RiffStatus WaveReader::SkipBytes(std::uint64_t count, FourCC chunk) {
  // A count of 0, common for chunks without padding or extra bytes, does not reach the file at
  // all.
  if (count == 0 || file_->Skip(count)) return RiffStatus::Ok;
  // The text only on the rare path: a file of many small chunks costs no
  // allocation for each.
  const std::string what = "the " + Quoted(chunk) + " chunk";
  const std::string error = file_->LastError();
  if (!error.empty()) return Refuse("error reading " + what + ": " + error);
  return Refuse("the input ends inside " + what + ", before a \"data\" chunk");
}

// Walks the chunks forward with reads and skips but no seeks, so a pipe can be read as well. It
// stops right behind the "data" chunk's header, where Fill then takes the samples. The format must
// come before the data, because there is no going back for it.
RiffStatus WaveReader::ReadHeader() {
  // The id, the RIFF size and the form type, 4 bytes each. The RIFF size is not looked at; the
  // chunks' own sizes guide the walk.
  unsigned char head[12];
  const std::size_t got = file_->ReadSome(head, sizeof head);
  if (got < sizeof head) {
    const std::string error = file_->LastError();
    if (!error.empty()) return Refuse("error reading the RIFF header: " + error);
    if (got == 0) return Refuse("the input is empty");
    return Refuse("the input ends inside the RIFF header, after " + Number(got) + " bytes");
  }
  const FourCC id = GetU32LE(head);
  if (id != MakeFourCC("RIFF") && id != MakeFourCC("RF64") && id != MakeFourCC("BW64")) {
    std::string text = "not a RIFF file (it starts with " + Quoted(id);
    // These two ids get a hint, because they belong to relatives of RIFF that are easily taken for
    // it.
    if (id == MakeFourCC("RIFX")) text += ", big-endian RIFF";
    if (id == MakeFourCC("FORM")) text += ", an IFF file such as AIFF";
    return Refuse(text + ")");
  }
  format_.container = id;
  // True for RF64 and BW64 alike, as other ids have been refused above.
  const bool rf64 = id != MakeFourCC("RIFF");
  const FourCC form = GetU32LE(head + 8);
  if (form != MakeFourCC("WAVE")) return Refuse("a RIFF file of form " + Quoted(form) + ", not WAVE");

  // The offset of the next chunk header, counted along because a pipe may not tell its position. A
  // 16-byte format chunk at 12 has its body at 20 and the next header at 36, so samples directly
  // behind that header start at 44.
  std::uint64_t at = sizeof head;
  bool haveFormat = false;
  for (;;) {
    unsigned char bytes[ChunkHeader::kFileSize];
    const std::size_t n = file_->ReadSome(bytes, sizeof bytes);
    // A few stray bytes at the end, too short for a header, count as the end of the chunks. The
    // refusal names the chunk that is missed first.
    if (n < sizeof bytes) {
      const std::string error = file_->LastError();
      if (!error.empty()) return Refuse("error reading a chunk header: " + error);
      return Refuse(haveFormat ? "no \"data\" chunk" : "no \"fmt \" chunk");
    }
    const ChunkHeader header = ChunkHeader::Decode(bytes);
    const std::uint64_t body = at + ChunkHeader::kFileSize;
    // RIFF chunks are padded to an even length and the size does not count the pad byte: a chunk
    // of 5 bytes takes 6.
    const std::uint64_t pad = header.ckSize & 1u;
    const FourCC what = header.ckID;

    if (header.ckID == MakeFourCC("data")) {
      if (!haveFormat) return Refuse("\"data\" chunk before the \"fmt \" chunk");
      std::uint64_t size = header.ckSize;
      // A 64-bit file puts all ones here and the true size in its ds64 chunk. Without that chunk
      // the size stays all ones and is treated as open.
      if (rf64 && size == UINT32_MAX && haveDs64_) size = ds64Data_;
      // Streaming writers leave the size at 0 or all ones, and a writer that
      // never came back leaves 0: the data then runs to the end of the input.
      const bool open = size == 0 || size == UINT32_MAX;
      dataStart_ = static_cast<std::int64_t>(body);
      const std::int64_t length = file_->Length();
      // The bytes the file really has behind the header: 0 when it ends there or when the length
      // is unknown.
      const std::uint64_t held =
          length >= 0 && static_cast<std::uint64_t>(length) > body
              ? static_cast<std::uint64_t>(length) - body
              : 0;
      // UINT64_MAX stands for data without a known end. A stated size is kept as it is, even if
      // the file is shorter; Fill then notices the end by a short read.
      remaining_ = open ? UINT64_MAX : size;
      dataSize_ = remaining_;
      // With a known length, a stated 1000 bytes of which the file holds 600 make 150 frames of 4
      // bytes. Without one, the stated size is all there is to go by, and for an open size the
      // count stays unknown. TakeLayout has made sure that blockAlign is not 0.
      if (length >= 0) {
        frameCountKnown_ = true;
        frameCount_ = (open ? held : std::min(size, held)) / format_.blockAlign;
      } else if (!open) {
        frameCountKnown_ = true;
        frameCount_ = size / format_.blockAlign;
      }
      return RiffStatus::Ok;
    }
    if (header.ckID == MakeFourCC("fmt") && !haveFormat) {
      if (header.ckSize < kFormatFields) {
        return Refuse("\"fmt \" chunk of " + Number(header.ckSize) + " bytes, too short");
      }
      unsigned char fields[kFormatRead];
      // At most 64 bytes are taken and the rest is skipped with the padding: a chunk of 80 bytes
      // is read for 64 and skipped for 16.
      const std::size_t take = std::min<std::size_t>(header.ckSize, sizeof fields);
      RiffStatus status = HeaderBytes(fields, take, what);
      if (status == RiffStatus::Ok) status = TakeFormat(fields, take);
      if (status == RiffStatus::Ok) status = SkipBytes(header.ckSize - take + pad, what);
      if (status != RiffStatus::Ok) return status;
      haveFormat = true;
    } else if (header.ckID == MakeFourCC("ds64") && rf64 && !haveDs64_) {
      if (header.ckSize < kDs64Fields) {
        return Refuse("\"ds64\" chunk of " + Number(header.ckSize) + " bytes, too short");
      }
      unsigned char fields[kDs64Fields];
      RiffStatus status = HeaderBytes(fields, sizeof fields, what);
      // The table behind the fixed part is skipped unread.
      if (status == RiffStatus::Ok) status = SkipBytes(header.ckSize - kDs64Fields + pad, what);
      if (status != RiffStatus::Ok) return status;
      // The data size is the second 64-bit field, behind the RIFF size.
      ds64Data_ = GetU64LE(fields + 8);
      haveDs64_ = true;
    } else if (const RiffStatus status = SkipBytes(std::uint64_t{header.ckSize} + pad, what);
               status != RiffStatus::Ok) {
      // The skip itself is done in the condition above. It covers unknown chunks, a second "fmt "
      // or "ds64" chunk, and a "ds64" chunk in a plain RIFF file.
      return status;
    }
    // Must match what the branches above have consumed, or dataStart_ and every later Seek would
    // be off.
    at = body + header.ckSize + pad;
  }
}

// The format chunk's fields, in three steps: the encoding its tag (or the
// extensible subformat) names, the layout of its samples, and for G.711 the
// expansion tables.
RiffStatus WaveReader::TakeFormat(const unsigned char* f, std::size_t size) {
  WaveFormat& w = format_;
  // ReadHeader has checked that these 16 bytes are there. The average byte rate at offset 8 is not
  // read.
  w.formatTag = GetU16LE(f);
  w.channels = GetU16LE(f + 2);
  w.sampleRate = GetU32LE(f + 4);
  w.blockAlign = GetU16LE(f + 12);
  const std::uint16_t bits = GetU16LE(f + 14);
  // The encoding comes first, since the widths that TakeLayout accepts depend on it.
  if (const RiffStatus named = TakeEncoding(f, size); named != RiffStatus::Ok) return named;
  if (const RiffStatus laid = TakeLayout(bits); laid != RiffStatus::Ok) return laid;
  if (w.encoding == SampleEncoding::Ulaw || w.encoding == SampleEncoding::Alaw) MakeG711Tables();
  return RiffStatus::Ok;
}

// The encoding of the format tag, or of the extensible chunk's subformat
// GUID, whose valid bits and channel mask it takes along.
RiffStatus WaveReader::TakeEncoding(const unsigned char* f, std::size_t size) {
  WaveFormat& w = format_;
  std::uint16_t tag = w.formatTag;
  if (tag == kTagExtensible) {
    // Both the bytes at hand and the chunk's own cbSize must cover the extension: 16 bytes of
    // fields, 2 of cbSize and 22 more make 40.
    if (size < kExtensibleFields || GetU16LE(f + 16) < kExtensibleFields - 18) {
      return Refuse("extensible format chunk of " + Number(size) + " bytes, too short");
    }
    w.validBits = GetU16LE(f + 18);
    w.channelMask = GetU32LE(f + 20);
    const unsigned char* guid = f + 24;
    const bool tagged = std::memcmp(guid + 2, kTagGuidTail, sizeof kTagGuidTail) == 0 &&
                        std::memcmp(guid + 14, kTagGuidEnd, sizeof kTagGuidEnd) == 0;
    if (!tagged) {
      return Refuse("extensible subformat " + GuidText(guid) + "; " + kEncodingsRead);
    }
    tag = GetU16LE(guid);
    // Checked here rather than left to the switch below, so that the refusal speaks of a
    // subformat. It also refuses an extensible tag inside the GUID.
    if (tag != kTagPcm && tag != kTagFloat && tag != kTagALaw && tag != kTagMuLaw) {
      const char* name = FormatTagName(tag);
      return Refuse("extensible subformat " + Hex16(tag) +
                    (name ? std::string(" (") + name + ")" : "") + "; " + kEncodingsRead);
    }
  }
  // Switches on the effective tag. The format's formatTag keeps the extensible value, by which
  // TakeLayout tells the two kinds of chunk apart.
  switch (tag) {
    case kTagPcm:
      w.encoding = SampleEncoding::Pcm;
      return RiffStatus::Ok;
    case kTagFloat:
      w.encoding = SampleEncoding::Float;
      return RiffStatus::Ok;
    case kTagALaw:
      w.encoding = SampleEncoding::Alaw;
      return RiffStatus::Ok;
    case kTagMuLaw:
      w.encoding = SampleEncoding::Ulaw;
      return RiffStatus::Ok;
    default: {
      const char* name = FormatTagName(tag);
      return Refuse("format tag " + Hex16(tag) + (name ? std::string(" (") + name + ")" : "") +
                    "; " + kEncodingsRead);
    }
  }
}

// The channels, rate, sample width and frame size, checked against what is
// read.
RiffStatus WaveReader::TakeLayout(std::uint16_t bits) {
  WaveFormat& w = format_;
  if (w.channels == 0 || w.channels > kMaxChannels) {
    // The limit is written out in the text, so it has to follow kMaxChannels.
    return Refuse(Number(w.channels) + " channels; 1 to 8 are read");
  }
  if (w.sampleRate == 0) return Refuse("sample rate of 0");

  const bool extensible = w.formatTag == kTagExtensible;
  // A plain PCM format names the significant bits and leaves them in whole
  // bytes (12 bits in 16); the extensible one names the container.
  w.containerBits = extensible || w.encoding != SampleEncoding::Pcm
                        ? bits
                        : static_cast<std::uint16_t>((bits + 7u) / 8u * 8u);
  // Plain 12-bit PCM thus gets 12 valid bits in a 16-bit container. An extensible chunk that gives
  // 0 valid bits is taken to use the whole container.
  if (!extensible || w.validBits == 0) w.validBits = bits;
  const std::string named = std::string(ToString(w.encoding));
  switch (w.encoding) {
    case SampleEncoding::Pcm:
      // Plain 20-bit PCM passes, having been rounded up to 24, while an extensible chunk that
      // gives 20 as its container is refused.
      if (w.containerBits != 8 && w.containerBits != 16 && w.containerBits != 24 &&
          w.containerBits != 32) {
        return Refuse(Number(bits) + "-bit PCM; 8, 16, 24 and 32 bits are read");
      }
      break;
    case SampleEncoding::Float:
      if (w.containerBits != 32 && w.containerBits != 64) {
        return Refuse(Number(bits) + "-bit IEEE float; 32 and 64 bits are read");
      }
      break;
    case SampleEncoding::Ulaw:
    case SampleEncoding::Alaw:
      if (w.containerBits != 8) return Refuse(Number(bits) + "-bit " + named + "; 8 bits are read");
      break;
  }
  // Only an extensible chunk with valid bits of its own can fail here. Fewer valid bits than the
  // container has are accepted, and the reads scale by the container.
  if (w.validBits > w.containerBits) {
    return Refuse(Number(w.validBits) + " valid bits in a " + Number(w.containerBits) +
                  "-bit sample");
  }
  // Six channels of 24 bits make 18 bytes. The match also guarantees a blockAlign above 0, by
  // which ReadHeader, Fill and the reads divide.
  const unsigned frameBytes = w.channels * (w.containerBits / 8u);
  if (w.blockAlign != frameBytes) {
    return Refuse("block alignment " + Number(w.blockAlign) + " does not match " +
                  Number(w.channels) + " channels of " + Number(w.containerBits) + " bits");
  }
  return RiffStatus::Ok;
}

// Every G.711 code's value, as float and as 16-bit integer.
void WaveReader::MakeG711Tables() {
  // One pair of tables serves both laws, so they are filled anew for each G.711 file that is
  // opened.
  const bool mu = format_.encoding == SampleEncoding::Ulaw;
  for (int c = 0; c < 256; ++c) {
    const auto code = static_cast<std::uint8_t>(c);
    const std::int16_t linear = mu ? UlawToLinear(code) : AlawToLinear(code);
    // Exact in a float, as a 16-bit value over a power of two fits its mantissa; reading as double
    // loses nothing by this table.
    table_[c] = static_cast<float>(linear) / 32768.0f;
    linear_[c] = linear;
  }
}

// The one place where sample bytes leave the file. The buffer needs room for maxFrames whole
// frames. On an error, frames still counts the whole frames that arrived before it.
RiffStatus WaveReader::Fill(unsigned char* into, std::size_t maxFrames, std::size_t& frames) {
  frames = 0;
  const std::size_t align = format_.blockAlign;
  // Limited by what is left of the data: with 10 bytes left and 4-byte frames, 10 are read, 2
  // frames are counted and the last 2 bytes are dropped.
  const std::uint64_t want = std::min(std::uint64_t{maxFrames} * align, remaining_);
  if (want == 0) return RiffStatus::Ok;
  const auto count = static_cast<std::size_t>(want);
  const std::size_t got = file_->ReadSome(into, count);
  frames = got / align;
  // The mark for open data must not be counted down, or it would turn into an ordinary size.
  if (remaining_ != UINT64_MAX) remaining_ -= got;
  if (got < count) {
    remaining_ = 0;  // the end of the input; a partial frame is dropped
    const std::string error = file_->LastError();
    if (!error.empty()) return Refuse("error reading the samples: " + error);
  }
  return RiffStatus::Ok;
}

// The common body of the float and double reads. Integer samples are scaled so that the lowest
// value becomes -1, and float samples pass unscaled. When an error is returned, framesRead still
// tells how many frames in out are good.
template <typename T>
RiffStatus WaveReader::ReadAs(T* out, std::size_t maxFrames, std::size_t& framesRead) {
  framesRead = 0;
  if (!file_) {
    fault_ = "not open";
    faultCode_ = StatusCode::FileError;
    return RiffStatus::FileError;
  }
  fault_.clear();
  const std::size_t channels = format_.channels;
  while (framesRead < maxFrames) {
    std::size_t frames = 0;
    // Whole frames only, so that none is split between two blocks: 24-bit mono takes 21845 frames,
    // 65535 of the 65536 bytes.
    const std::size_t asked = std::min(maxFrames - framesRead, kRawBytes / format_.blockAlign);
    if (raw_.size() < kRawBytes) raw_.resize(kRawBytes);
    // The status is looked at only after the conversion, so that frames read before an error still
    // reach the caller.
    const RiffStatus status = Fill(raw_.data(), asked, frames);
    T* to = out + framesRead * channels;
    const std::size_t n = frames * channels;
    const unsigned char* p = raw_.data();
    switch (format_.encoding) {
      case SampleEncoding::Pcm:
        switch (format_.containerBits) {
          case 8:
            for (std::size_t i = 0; i < n; ++i) {
              // Stored unsigned around 128: 0 gives -1, 128 gives 0 and 255 gives 127/128.
              to[i] = static_cast<T>(static_cast<int>(p[i]) - 128) * static_cast<T>(1.0 / 128);
            }
            break;
          case 16:
            for (std::size_t i = 0; i < n; ++i) {
              const auto v = static_cast<std::int16_t>(GetU16LE(p + 2 * i));
              to[i] = static_cast<T>(v) * static_cast<T>(1.0 / 32768);
            }
            break;
          case 24:
            for (std::size_t i = 0; i < n; ++i) {
              const unsigned char* s = p + 3 * i;
              const std::int32_t u = s[0] | (s[1] << 8) | (s[2] << 16);
              // Extends the sign of the 24 bits: 0xFFFFFF becomes 0x7FFFFF, and less 0x800000 that
              // is -1.
              const std::int32_t v = (u ^ 0x800000) - 0x800000;
              to[i] = static_cast<T>(v) * static_cast<T>(1.0 / 8388608);
            }
            break;
          default:  // 32
            for (std::size_t i = 0; i < n; ++i) {
              const auto v = static_cast<std::int32_t>(GetU32LE(p + 4 * i));
              // A float cannot hold 32 bits exactly, so the highest value rounds to 1.0; a double
              // keeps them all.
              to[i] = static_cast<T>(v) * static_cast<T>(1.0 / 2147483648.0);
            }
            break;
        }
        break;
      case SampleEncoding::Float:
        if (format_.containerBits == 32) {
          for (std::size_t i = 0; i < n; ++i) {
            // Put together as an integer first, which settles the byte order on any host, and then
            // copied bit for bit into the float.
            const std::uint32_t bits = GetU32LE(p + 4 * i);
            float v;
            std::memcpy(&v, &bits, sizeof v);
            to[i] = static_cast<T>(v);
          }
        } else {
          for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t bits = GetU64LE(p + 8 * i);
            double v;
            std::memcpy(&v, &bits, sizeof v);
            to[i] = static_cast<T>(v);
          }
        }
        break;
      case SampleEncoding::Ulaw:
      case SampleEncoding::Alaw:
        for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<T>(table_[p[i]]);
        break;
    }
    framesRead += frames;
    framesRead_ += frames;
    if (status != RiffStatus::Ok) return status;
    // A short block means that Fill has met the end, so another round would bring nothing.
    if (frames < asked) break;  // the end of the data
  }
  return RiffStatus::Ok;
}

RiffStatus WaveReader::Read(float* out, std::size_t maxFrames, std::size_t& framesRead) {
  return ReadAs(out, maxFrames, framesRead);
}

RiffStatus WaveReader::Read(double* out, std::size_t maxFrames, std::size_t& framesRead) {
  return ReadAs(out, maxFrames, framesRead);
}

RiffStatus WaveReader::Read(std::int16_t* out, std::size_t maxFrames, std::size_t& framesRead) {
  framesRead = 0;
  if (!file_) {
    fault_ = "not open";
    faultCode_ = StatusCode::FileError;
    return RiffStatus::FileError;
  }
  // Refused before anything is read, so the position stays and the caller can go on with a float
  // or double read.
  if (!FitsInt16()) {
    fault_ = Number(format_.containerBits) + "-bit " + ToString(format_.encoding) +
             " does not fit 16-bit integers";
    faultCode_ = StatusCode::InvalidArgument;
    return RiffStatus::InvalidArgument;
  }
  fault_.clear();
  const std::size_t channels = format_.channels;
  if (format_.encoding == SampleEncoding::Pcm && format_.containerBits == 16) {
    // The stored values are the samples: they go straight into the caller's
    // memory (in one read, which the file passes to the system without its
    // own buffer when it is large) and are put in the host's byte order there.
    const RiffStatus status = Fill(reinterpret_cast<unsigned char*>(out), maxFrames, framesRead);
    if constexpr (std::endian::native != std::endian::little) {
      // Safe to do in place, as each value is built from its own two bytes before it overwrites
      // them.
      const auto* bytes = reinterpret_cast<const unsigned char*>(out);
      for (std::size_t i = 0; i < framesRead * channels; ++i) {
        out[i] = static_cast<std::int16_t>(GetU16LE(bytes + 2 * i));
      }
    }
    framesRead_ += framesRead;
    return status;
  }
  if (raw_.size() < kRawBytes) raw_.resize(kRawBytes);
  while (framesRead < maxFrames) {
    std::size_t frames = 0;
    const std::size_t asked = std::min(maxFrames - framesRead, kRawBytes / format_.blockAlign);
    const RiffStatus status = Fill(raw_.data(), asked, frames);
    std::int16_t* to = out + framesRead * channels;
    const std::size_t n = frames * channels;
    const unsigned char* p = raw_.data();
    // Needs FitsInt16 to let through just 8-bit PCM and G.711 besides 16-bit PCM: any other
    // encoding would be looked up as G.711 codes.
    switch (format_.encoding) {
      case SampleEncoding::Pcm:
        for (std::size_t i = 0; i < n; ++i) {  // 8 bits: 16 bits are read above
          // The 8 bits become the upper half of the 16: 0 gives -32768, 128 gives 0 and 255 gives
          // 32512.
          to[i] = static_cast<std::int16_t>((static_cast<int>(p[i]) - 128) * 256);
        }
        break;
      default:  // G.711
        for (std::size_t i = 0; i < n; ++i) to[i] = linear_[p[i]];
        break;
    }
    framesRead += frames;
    framesRead_ += frames;
    if (status != RiffStatus::Ok) return status;
    if (frames < asked) break;  // the end of the data
  }
  return RiffStatus::Ok;
}

// Reports by its returned Status and leaves the stored fault alone, save for clearing it on
// success. A refused or failed seek does not change the reader's counters.
Status WaveReader::Seek(std::uint64_t frame) {
  if (!file_) return Status::InvalidArgument("the reader is not open");
  // Tested before the frame count, because a pipe with a stated data size has a known count and
  // still cannot seek.
  if (file_->Length() < 0) {
    return Status::InvalidArgument("cannot seek in a stream (a pipe or standard input)");
  }
  // The frame just behind the last one is allowed: a read from there gives 0 frames and Ok.
  if (!frameCountKnown_ || frame > frameCount_) {
    return Status::InvalidArgument("frame " + Number(frame) + " is past the end (" +
                                   Number(frameCount_) + " frames)");
  }
  // With the data at 44 and 4-byte frames, frame 100 lies at 444.
  const std::uint64_t offset = static_cast<std::uint64_t>(dataStart_) + frame * format_.blockAlign;
  if (!file_->Seek(static_cast<std::int64_t>(offset))) {
    const std::string error = file_->LastError();
    return Status::FileError("cannot seek to frame " + Number(frame) +
                             (error.empty() ? "" : ": " + error));
  }
  // Worked out anew from the whole size, since Fill sets remaining_ to 0 at the end of the input;
  // without this, nothing could be read after seeking back from there.
  remaining_ = dataSize_ == UINT64_MAX ? UINT64_MAX : dataSize_ - frame * format_.blockAlign;
  framesRead_ = frame;
  fault_.clear();
  return Status();
}

}  // namespace dialwav
