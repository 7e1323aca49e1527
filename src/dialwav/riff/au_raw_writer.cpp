// SPDX-License-Identifier: MIT
#include "dialwav/riff/au_raw_writer.h"

#include <algorithm>
#include <bit>
#include <string>

#include "dialwav/riff/g711.h"

namespace dialwav {
namespace {

// Writes 16-bit linear samples as headerless or .au data in a single forward pass. Begin checks
// the form, takes the file and, for .au, writes a header that already states the data size; Put
// converts and appends samples; Close compares the frames put with those announced. Nothing seeks
// back, so the frame count must be right at Begin. A non-null file_ marks the writer as open, and
// the layout chosen from this table sets both the value size and the conversion.
constexpr SampleLayout kLayouts[] = {
    {WaveEncoding::Pcm16, 2, 3},  // 16-bit linear
    {WaveEncoding::Pcm8, 1, 2},   // 8-bit linear
    {WaveEncoding::Ulaw, 1, 1},   // 8-bit G.711 mu-law
    {WaveEncoding::Alaw, 1, 27},  // 8-bit G.711 A-law
};

// A multiple of both value sizes, so a block ends on a whole value: 32768 two-byte or 65536
// one-byte ones. It may end inside a frame (32768 is no multiple of 3 channels), which is harmless
// because each value is converted by itself.
constexpr std::size_t kBlockBytes = 64 * 1024;

void PutU32BE(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>((v >> 16) & 0xFFu);
  p[2] = static_cast<unsigned char>((v >> 8) & 0xFFu);
  p[3] = static_cast<unsigned char>(v & 0xFFu);
}

// The 8-bit sample of a 16-bit value, as WAVE's unsigned byte: the value
// rounded to its top 8 bits, plus 128.
std::uint8_t Unsigned8(std::int16_t value) {
  // Adding 128 before the shift rounds to nearest: 127 gives 0 and 128 gives 1. The clamp matters
  // at the top, where 32767 gives 32895 >> 8 = 128, which would wrap to byte 0 instead of 255.
  const int rounded = std::clamp((value + 128) >> 8, -128, 127);
  return static_cast<std::uint8_t>(rounded + 128);
}

}  // namespace

const SampleLayout* LayoutOf(WaveEncoding encoding) {
  for (const SampleLayout& l : kLayouts) {
    if (l.encoding == encoding) return &l;
  }
  return nullptr;
}

std::uint64_t AuRawWriter::FileBytes(AudioContainer container, WaveEncoding encoding,
                                     std::uint16_t channels, std::uint64_t frames) {
  const SampleLayout* layout = LayoutOf(encoding);
  // Exact only for frame counts that Fits accepts; an encoding without a layout counts as no data.
  const std::uint64_t data = frames * channels * (layout != nullptr ? layout->bytes : 0);
  return (container == AudioContainer::Au ? kAuHeaderBytes : 0) + data;
}

bool AuRawWriter::Fits(AudioContainer container, WaveEncoding encoding, std::uint16_t channels,
                       std::uint64_t frames) {
  const SampleLayout* layout = LayoutOf(encoding);
  // A channel count of 0 must leave here, since perFrame is a divisor below.
  if (layout == nullptr || channels == 0) return false;
  // The data bytes must not pass 64 bits; an .au data size 0xFFFFFFFF
  // means "unknown", so one less is the most it states.
  const std::uint64_t perFrame = std::uint64_t{channels} * layout->bytes;
  // Dividing avoids a product that could wrap, and makes the multiplication in the next line
  // exact. A frame has at least one byte, so holding back 24 frames leaves room for the header.
  if (frames > UINT64_MAX / perFrame - kAuHeaderBytes) return false;
  return container != AudioContainer::Au || frames * perFrame <= 0xFFFFFFFEu;
}

Status AuRawWriter::Failed(const char* what) {
  // Reads the reason from file_, so callers must not release the file first.
  std::string reason = what;
  const std::string why = file_ ? file_->LastError() : std::string();
  if (!why.empty()) reason += ": " + why;
  return Status::FileError(reason);
}

Status AuRawWriter::Begin(std::unique_ptr<File> file, AudioContainer container,
                          WaveEncoding encoding, std::uint32_t sampleRate, std::uint16_t channels,
                          std::uint64_t frames) {
  // A file left from an earlier Begin is dropped without Close's frame check. If a test below
  // refuses, the writer stays closed and the new file is destroyed with the parameter.
  file_.reset();
  if (!file) return Status::InvalidArgument("no file to write");
  if (container == AudioContainer::Wave) {
    return Status::InvalidArgument("WAVE files are written by WaveStream");
  }
  const SampleLayout* layout = LayoutOf(encoding);
  if (layout == nullptr) return Status::InvalidArgument("the encoding has no raw or .au form");
  if (channels < 1 || channels > 8 || sampleRate == 0) {
    return Status::InvalidArgument("1 to 8 channels at a rate above 0 are written");
  }
  if (!Fits(container, encoding, channels, frames)) {
    return Status::FileError(container == AudioContainer::Au
                                 ? "the sound is longer than an .au file can hold (4 GiB)"
                                 : "the sound is longer than a file can hold");
  }
  file_ = std::move(file);
  container_ = container;
  layout_ = layout;
  channels_ = channels;
  announced_ = frames;
  written_ = 0;
  block_.resize(kBlockBytes);
  if (container == AudioContainer::Au) {
    unsigned char header[kAuHeaderBytes];
    PutU32BE(header, kAuMagic);
    PutU32BE(header + 4, kAuHeaderBytes);
    // The cast loses nothing, as Fits has capped the size: 8000 stereo 16-bit frames give 32000,
    // stored as 00 00 7D 00.
    PutU32BE(header + 8, static_cast<std::uint32_t>(frames * channels * layout->bytes));
    PutU32BE(header + 12, layout->auEncoding);
    PutU32BE(header + 16, sampleRate);
    PutU32BE(header + 20, channels);
    if (!file_->WriteBlock(header, sizeof header)) return Failed("the header cannot be written");
  }
  return Status();
}

Status AuRawWriter::Put(const std::int16_t* values, std::size_t frames) {
  if (!file_) return Status::InvalidArgument("the writer is not open");
  // written_ never passes announced_, so the subtraction cannot wrap, while written_ + frames
  // could.
  if (frames > announced_ - written_) {
    return Status::FileError("more frames than the header announces");
  }
  const bool au = container_ == AudioContainer::Au;
  const std::size_t count = frames * channels_;
  const std::size_t bytes = layout_->bytes;
  if (bytes == 2 && !au && std::endian::native == std::endian::little) {
    // Already in the file's byte order: straight from the caller's memory.
    if (!file_->WriteBlock(values, count * 2)) return Failed("the samples cannot be written");
    written_ += frames;
    return Status();
  }
  const std::size_t perBlock = kBlockBytes / bytes;
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(perBlock, count - done);
    const std::int16_t* from = values + done;
    unsigned char* to = block_.data();
    switch (layout_->encoding) {
      case WaveEncoding::Pcm16:
        for (std::size_t i = 0; i < n; ++i) {
          // Shifting the unsigned pattern gives the same bytes on any host: -2 is 0xFFFE, stored
          // FF FE in .au and FE FF in raw.
          const auto v = static_cast<std::uint16_t>(from[i]);
          const unsigned char high = static_cast<unsigned char>(v >> 8);
          const unsigned char low = static_cast<unsigned char>(v & 0xFFu);
          to[2 * i] = au ? high : low;
          to[2 * i + 1] = au ? low : high;
        }
        break;
      case WaveEncoding::Pcm8:
        // .au takes the signed byte: the unsigned one with its top bit flipped.
        for (std::size_t i = 0; i < n; ++i) {
          to[i] = static_cast<unsigned char>(Unsigned8(from[i]) ^ (au ? 0x80u : 0u));
        }
        break;
      case WaveEncoding::Ulaw:
        for (std::size_t i = 0; i < n; ++i) to[i] = LinearToUlaw(from[i]);
        break;
      case WaveEncoding::Alaw:
        for (std::size_t i = 0; i < n; ++i) to[i] = LinearToAlaw(from[i]);
        break;
      default:  // no layout here (WAVE's deeper encodings): Begin refused them
        return Status::InvalidArgument("no raw or .au layout for the encoding");
    }
    if (!file_->WriteBlock(to, n * bytes)) return Failed("the samples cannot be written");
    done += n;
  }
  // Counted only once all blocks are out; a Put that fails midway leaves its frames uncounted,
  // though some may have reached the file.
  written_ += frames;
  return Status();
}

Status AuRawWriter::Close() {
  if (!file_) return Status::InvalidArgument("the writer is not open");
  // Closing comes first because a buffering file may meet its write error only here; that error
  // outranks a wrong frame count.
  const bool closed = file_->Close();
  Status status;
  if (!closed) {
    status = Failed("the file cannot be closed");
  } else if (written_ != announced_) {
    status =
        Status::FileError(DecimalText(static_cast<std::int64_t>(written_)) + " frames written, " +
                          DecimalText(static_cast<std::int64_t>(announced_)) + " announced");
  }
  file_.reset();
  return status;
}

}  // namespace dialwav
