// SPDX-License-Identifier: MIT
// The Python module "dialwav": dial strings to WAVE bytes, WAVE files to
// NumPy frames and back, and the keys in a recording, with the libraries'
// reasons in every error.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dialwav/detect/dtmf_detector.h"
#include "dialwav/render/dial.h"
#include "dialwav/riff/wave_reader.h"
#include "dialwav/riff/wave_writer.h"
#include "dialwav/status.h"
#include "dialwav/version.h"

namespace py = pybind11;

namespace {

// The module's exceptions: Error, and below it ArgumentError (also a
// ValueError) and FileError (also an OSError).
PyObject* gError = nullptr;
// Null until the module is initialised. The reference that NewError returns is kept here and is
// never dropped, so the type stays valid for every later Raise.
PyObject* gArgumentError = nullptr;
PyObject* gFileError = nullptr;

// Sets the Python error, then throws the C++ exception that captures it; pybind11 hands it back to
// the interpreter at the call boundary. The caller must hold the GIL, so no code under a
// gil_scoped_release may call this.
[[noreturn]] void Raise(PyObject* type, const std::string& reason) {
  PyErr_SetString(type, reason.c_str());
  throw py::error_already_set();
}

// Only the code FileError becomes a Python FileError; every other failing code is reported as an
// ArgumentError.
[[noreturn]] void Raise(const dialwav::Status& status) {
  Raise(status.code() == dialwav::StatusCode::FileError ? gFileError : gArgumentError,
        status.reason());
}

// A file of bytes in memory: written (and never seeked) by render, read
// (and seeked) by read and decode.
class MemoryFile final : public dialwav::File {
 public:
  // Write mode, told from read mode by out_ not being null. The string is borrowed: it must
  // outlive this object, and the bytes remain in it after Close.
  explicit MemoryFile(std::string* out) : out_(out) {}
  // Read mode over borrowed bytes; nothing is copied, so the caller keeps them alive and unchanged
  // while reading goes on.
  MemoryFile(const char* data, std::size_t size) : in_(data), size_(size) {}

  bool WriteBlock(const void* data, std::size_t count) override {
    if (out_ == nullptr) return false;
    out_->append(static_cast<const char*>(data), count);
    return true;
  }
  bool ReadBlock(void* data, std::size_t count) override {
    // All or nothing in the result only: a short read returns false, but the bytes that were there
    // have been copied and the position has moved past them.
    return count > 0 && ReadSome(data, count) == count;
  }
  std::size_t ReadSome(void* data, std::size_t count) override {
    // The inner min keeps the unsigned subtraction from wrapping when a seek went past the end.
    // With 100 bytes, position 90 and count 20 give 10; position 150 gives 100 - 100 = 0, which
    // reads as end of file.
    const std::size_t n = std::min(count, size_ - std::min(size_, position_));
    if (n > 0) std::memcpy(data, in_ + position_, n);
    position_ += n;
    return n;
  }
  int ReadByte() override {
    unsigned char b = 0;
    // The byte goes through unsigned char, so 0xFF returns 255 and cannot be confused with the -1
    // for the end.
    return ReadSome(&b, 1) == 1 ? b : -1;
  }
  bool Flush() override { return true; }
  bool Seek(std::int64_t offset) override {
    // Output can only be appended, so seeking is refused there. In read mode an offset past the
    // end is accepted, and the next read finds nothing.
    if (out_ != nullptr || offset < 0) return false;
    position_ = static_cast<std::size_t>(offset);
    return true;
  }
  std::int64_t Tell() override {
    // While writing, the position is always the end of the string, because WriteBlock only
    // appends; position_ serves reading alone.
    return static_cast<std::int64_t>(out_ != nullptr ? out_->size() : position_);
  }
  std::int64_t Length() override {
    return static_cast<std::int64_t>(out_ != nullptr ? out_->size() : size_);
  }
  bool Close() override { return true; }

 private:
  std::string* out_ = nullptr;
  const char* in_ = nullptr;
  std::size_t size_ = 0;
  std::size_t position_ = 0;
};

dialwav::WaveEncoding EncodingOf(const std::string& name) {
  dialwav::WaveEncoding e{};
  if (!dialwav::EncodingNamed(name, e)) {
    // The name is unknown: build the list of accepted names from the library's own table, so the
    // message follows that table when it changes.
    std::string names;
    for (const auto& n : dialwav::kWaveEncodingNames) {
      names += names.empty() ? "" : ", ";
      names += n.name;
    }
    Raise(gArgumentError, "encoding: one of " + names + ", not \"" + name + "\"");
  }
  return e;
}

py::bytes Render(const std::string& dial, std::uint32_t rate, const std::string& encoding,
                 double toneMs, double gapMs, double pauseMs, std::optional<double> levelDbfs,
                 double twistDb, bool keysAbcd) {
  dialwav::DialSettings s;
  s.rate = rate;
  s.encoding = EncodingOf(encoding);
  s.toneMs = toneMs;
  s.gapMs = gapMs;
  s.pauseMs = pauseMs;
  // Presence is passed apart from the value, since 0.0 is also a level a caller may ask for;
  // without the flag an omitted level would look like 0 dBFS.
  s.levelGiven = levelDbfs.has_value();
  s.levelDbfs = levelDbfs.value_or(0.0);
  s.twistDb = twistDb;
  s.keysAbcd = keysAbcd;
  // The settings are checked before they are used for the length check and the rendering below.
  if (dialwav::Status checked = dialwav::CheckDialSettings(s); !checked.ok()) Raise(checked);
  // Fits answers only yes or no. Create is called here for the Status that explains the refusal,
  // and the synth pointer it takes is dropped.
  if (!dialwav::KWM_TouchToneSynth::Fits(dial.c_str())) {
    std::unique_ptr<dialwav::KWM_TouchToneSynth> unused;
    Raise(dialwav::KWM_TouchToneSynth::Create(dial.c_str(), {}, unused));
  }
  // Checked before rendering, so that an oversized request fails at once and does not first fill
  // memory.
  if (!dialwav::DialFitsWaveFile(dial.c_str(), s)) {
    Raise(gArgumentError, "the sound is longer than a WAVE file can hold (4 GiB)");
  }
  std::string out;
  dialwav::Status status;
  {
    // Other Python threads may run during the rendering, which touches only C++ objects. The inner
    // scope ends before Raise and py::bytes, which need the GIL again.
    py::gil_scoped_release released;
    status = dialwav::RenderDial(dial.c_str(), s, std::make_unique<MemoryFile>(&out));
  }
  if (!status.ok()) Raise(status);
  return py::bytes(out);
}

// Opens a reader on a path (str or os.PathLike) or on bytes-like data, which
// `keep` holds while the reader reads it.
void OpenSource(dialwav::WaveReader& reader, const py::object& source, py::buffer_info& keep) {
  dialwav::RiffStatus opened = dialwav::RiffStatus::FileError;
  // Bytes-like data is tested first because os.fspath also accepts bytes as a path; here bytes are
  // the content of a WAVE file, and a str is a path.
  if (py::isinstance<py::bytes>(source) || py::isinstance<py::bytearray>(source) ||
      py::isinstance<py::memoryview>(source)) {
    keep = py::buffer(source).request();
    // The buffer's size counts items, not bytes, hence the product: a memoryview of 100 two-byte
    // items is 200 bytes long.
    opened = reader.Open(std::make_unique<MemoryFile>(
        static_cast<const char*>(keep.ptr), static_cast<std::size_t>(keep.size * keep.itemsize)));
  } else if (py::hasattr(source, "__fspath__") || py::isinstance<py::str>(source)) {
    const std::string path = py::str(py::module_::import("os").attr("fspath")(source));
    opened = reader.Open(path.c_str());
  } else {
    throw py::type_error("source: a path, bytes of a WAVE file or a NumPy array");
  }
  if (opened != dialwav::RiffStatus::Ok) Raise(gFileError, reader.Fault());
}

py::tuple Read(const py::object& source) {
  dialwav::WaveReader reader;
  py::buffer_info keep;
  OpenSource(reader, source, keep);
  const std::size_t channels = reader.Format().channels;
  std::vector<float> values;
  {
    // No Python object is touched in this scope. A reading fault only ends the loop and is raised
    // after the scope, once the GIL is held again.
    py::gil_scoped_release released;
    constexpr std::size_t kBlock = 8192;
    // Reserving only saves reallocations; the frames are counted from what was really read, so an
    // unknown count works too.
    if (reader.FrameCountKnown()) values.reserve(reader.FrameCount() * channels);
    std::vector<float> block(kBlock * channels);
    for (;;) {
      std::size_t got = 0;
      if (reader.Read(block.data(), kBlock, got) != dialwav::RiffStatus::Ok) break;
      // Only the part of the block that was filled is kept. A file of 20000 frames arrives as
      // 8192, 8192 and 3616, and the short block ends the loop.
      values.insert(values.end(), block.begin(), block.begin() + got * channels);
      if (got < kBlock) break;
    }
  }
  if (!reader.Fault().empty()) Raise(gFileError, reader.Fault());
  const std::size_t frames = values.size() / channels;
  // The result has two dimensions even for one channel: mono gives shape (frames, 1), not
  // (frames,).
  py::array_t<float> out({frames, channels});
  std::copy(values.begin(), values.end(), out.mutable_data());
  return py::make_tuple(reader.Format().sampleRate, out);
}

// The frames of a NumPy array of shape (frames,) or (frames, channels).
struct Frames {
  std::size_t frames = 0, channels = 0;
};

// One dimension means mono: shape (8000,) is 8000 frames of 1 channel, and (8000, 2) is 8000
// frames of 2. Any other number of dimensions, zero included, raises.
Frames ShapeOf(const py::array& a) {
  if (a.ndim() == 1) return {static_cast<std::size_t>(a.shape(0)), 1};
  if (a.ndim() == 2) {
    return {static_cast<std::size_t>(a.shape(0)), static_cast<std::size_t>(a.shape(1))};
  }
  Raise(gArgumentError, "frames: an array of shape (frames,) or (frames, channels), not " +
                            std::to_string(a.ndim()) + " dimensions");
}

bool IsInt16(const py::array& a) { return a.dtype().is(py::dtype::of<std::int16_t>()); }

// Needed because the forcecast conversions in Write and Decode would turn any other type, such as
// int32, into samples without complaint and without scaling.
void CheckSampleType(const py::array& a) {
  if (!IsInt16(a) && !a.dtype().is(py::dtype::of<float>()) &&
      !a.dtype().is(py::dtype::of<double>())) {
    Raise(gArgumentError, "frames: float32, float64 or int16 values, not " +
                              std::string(py::str(a.dtype())));
  }
}

void Write(const py::object& path, const py::array& frames, std::uint32_t rate,
           const std::string& encoding) {
  // Type, shape, encoding and channel count are all checked before the writer opens the path, so a
  // bad argument leaves an existing file untouched.
  CheckSampleType(frames);
  const Frames shape = ShapeOf(frames);
  dialwav::WaveWriterFormat f;
  f.sampleRate = rate;
  f.encoding = EncodingOf(encoding);
  // Must come before the cast to 16 bits below, which would turn 65537 channels into 1.
  if (shape.channels == 0 || shape.channels > 8) {
    Raise(gArgumentError, std::to_string(shape.channels) + " channels; 1 to 8 are written");
  }
  f.channels = static_cast<std::uint16_t>(shape.channels);
  f.frames = shape.frames;
  const std::string name = py::str(py::module_::import("os").attr("fspath")(path));
  dialwav::WaveWriter writer;
  if (dialwav::Status opened = writer.Open(name.c_str(), f); !opened.ok()) Raise(opened);
  dialwav::Status written;
  // int16 samples go to the writer as they are; float32 and float64 both go as double, which holds
  // every float32 value exactly.
  if (IsInt16(frames)) {
    // c_style gives contiguous, interleaved frames, copying a strided or Fortran-ordered array if
    // need be. The array is declared before the GIL release, so it is destroyed after the GIL is
    // taken back, as its reference count requires.
    const auto values = py::array_t<std::int16_t, py::array::c_style | py::array::forcecast>(frames);
    py::gil_scoped_release released;
    written = writer.Write(values.data(), shape.frames);
  } else {
    const auto values = py::array_t<double, py::array::c_style | py::array::forcecast>(frames);
    py::gil_scoped_release released;
    written = writer.Write(values.data(), shape.frames);
  }
  // Closed even when writing failed. The write error is then raised first, being the earlier
  // cause; a failure that shows only on closing is still reported.
  const dialwav::Status closed = writer.Close();
  if (!written.ok()) Raise(written);
  if (!closed.ok()) Raise(closed);
}

// One detector for each channel.
using Detectors = std::vector<std::unique_ptr<dialwav::DtmfDetector>>;

// One heard key as Python sees it. The key is a string of one character, and channels count from
// 0.
struct Key {
  std::string key;
  double start = 0, end = 0, levelDb = 0;
  int channel = 0;
};

// The detector's settings from the keywords (None: the detector's own),
// and rate= for an array.
dialwav::DtmfDetectorSettings TakeSettings(const py::kwargs& settings,
                                           std::optional<std::uint32_t>& rate) {
  dialwav::DtmfDetectorSettings d;
  struct Field {
    const char* name;
    double dialwav::DtmfDetectorSettings::*member;
  };
  // Maps each Python keyword to the member it sets; a new setting of type double needs only a new
  // row.
  static constexpr Field kFields[] = {
      {"min_tone_ms", &dialwav::DtmfDetectorSettings::minToneMs},
      {"min_pause_ms", &dialwav::DtmfDetectorSettings::minPauseMs},
      {"tolerance_percent", &dialwav::DtmfDetectorSettings::tolerancePercent},
      {"forward_twist_db", &dialwav::DtmfDetectorSettings::forwardTwistDb},
      {"reverse_twist_db", &dialwav::DtmfDetectorSettings::reverseTwistDb},
      {"min_level_dbfs", &dialwav::DtmfDetectorSettings::minLevelDbfs},
  };
  for (const auto& [name, value] : settings) {
    const std::string n = py::str(name);
    // The rate is not a detector setting, but it arrives among the same keywords, so it is taken
    // out here. None counts as not given.
    if (n == "rate") {
      if (!value.is_none()) rate = value.cast<std::uint32_t>();
      continue;
    }
    const Field* field = nullptr;
    for (const Field& f : kFields) {
      if (n == f.name) field = &f;
    }
    if (field == nullptr) {
      // Worded as Python words it for an ordinary function, since **kwargs would otherwise let a
      // misspelt keyword pass unnoticed.
      throw py::type_error("decode() got an unexpected keyword argument '" + n + "'");
    }
    if (!value.is_none()) d.*(field->member) = value.cast<double>();
  }
  return d;
}

// Channel c of interleaved frames, into `to`.
template <typename T>
void Channel(const T* frames, std::size_t n, std::size_t channels, std::size_t c, T* to) {
  // With 2 channels and c = 1, this picks values 1, 3, 5 and so on.
  for (std::size_t i = 0; i < n; ++i) to[i] = frames[i * channels + c];
}

std::vector<Key> KeysOf(Detectors& detectors) {
  std::vector<Key> keys;
  for (std::size_t c = 0; c < detectors.size(); ++c) {
    // Finish comes before TakeTones, so that a tone it completes at the end of the input is among
    // those taken.
    detectors[c]->Finish();
    for (const dialwav::DtmfTone& t : detectors[c]->TakeTones()) {
      keys.push_back({std::string(1, t.key), t.start, t.end, t.level, static_cast<int>(c)});
    }
  }
  // The order by start is what the merging below relies on; the channel settles ties, so the
  // result does not depend on chance.
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    return a.start < b.start || (a.start == b.start && a.channel < b.channel);
  });
  // As the command counts them: the same key overlapping in time in several
  // channels is one key, over the span of all of them, at the loudest level,
  // in the lowest channel that heard it.
  std::vector<Key> merged;
  for (const Key& k : keys) {
    // Two spans overlap when each starts no later than the other ends, so spans that merely touch
    // count as overlapping.
    auto same = std::find_if(merged.begin(), merged.end(), [&k](const Key& m) {
      return m.key == k.key && m.start <= k.end && k.start <= m.end;
    });
    if (same == merged.end()) {
      merged.push_back(k);
      continue;
    }
    // The start needs no update, because the sorted order makes the earlier entry's start the
    // smaller. Key 5 at 1.00 to 1.10 in channel 1 and at 1.02 to 1.12 in channel 0 become one key
    // from 1.00 to 1.12 in channel 0.
    same->end = std::max(same->end, k.end);
    same->levelDb = std::max(same->levelDb, k.levelDb);
    same->channel = std::min(same->channel, k.channel);
  }
  return merged;
}

template <typename T>
void Feed(Detectors& detectors, const T* frames, std::size_t n,
          std::vector<T>& scratch) {
  // The number of detectors stands for the channel count, so the frames must be interleaved with
  // exactly that many channels.
  const std::size_t channels = detectors.size();
  // The caller passes the same scratch for every block, so after the first full block this
  // allocates nothing.
  scratch.resize(n);
  for (std::size_t c = 0; c < channels; ++c) {
    Channel(frames, n, channels, c, scratch.data());
    detectors[c]->Process(scratch.data(), n);
  }
}

Detectors MakeDetectors(std::uint32_t rate, std::size_t channels,
                        const dialwav::DtmfDetectorSettings& settings) {
  // Checked once for all channels, since the constructor below returns no status. Raise needs the
  // GIL, so the detectors are made before it is released.
  if (dialwav::Status checked = dialwav::DtmfDetector::Check(rate, settings); !checked.ok()) {
    Raise(checked);
  }
  Detectors detectors;
  for (std::size_t c = 0; c < channels; ++c) {
    detectors.push_back(std::make_unique<dialwav::DtmfDetector>(rate, settings));
  }
  return detectors;
}

std::vector<Key> Decode(const py::object& source, const py::kwargs& settings) {
  std::optional<std::uint32_t> rate;
  const dialwav::DtmfDetectorSettings detector = TakeSettings(settings, rate);
  if (py::isinstance<py::array>(source)) {
    const py::array a = py::reinterpret_borrow<py::array>(source);
    // An array carries no sample rate, while a WAVE file does; hence a rate is required here and
    // refused below for files.
    if (!rate) Raise(gArgumentError, "rate: needed with a NumPy array");
    CheckSampleType(a);
    const Frames shape = ShapeOf(a);
    // Without this, zero channels would make zero detectors and quietly return an empty list.
    if (shape.channels == 0) Raise(gArgumentError, "frames: no channels");
    Detectors detectors = MakeDetectors(*rate, shape.channels, detector);
    if (IsInt16(a)) {
      const auto v = py::array_t<std::int16_t, py::array::c_style | py::array::forcecast>(a);
      py::gil_scoped_release released;
      std::vector<std::int16_t> scratch;
      Feed(detectors, v.data(), shape.frames, scratch);
    } else {
      // float64 input is narrowed to float32 here, unlike in Write, which widens to double.
      const auto v = py::array_t<float, py::array::c_style | py::array::forcecast>(a);
      py::gil_scoped_release released;
      std::vector<float> scratch;
      Feed(detectors, v.data(), shape.frames, scratch);
    }
    return KeysOf(detectors);
  }
  if (rate) Raise(gArgumentError, "rate: given by the WAVE file itself");
  dialwav::WaveReader reader;
  py::buffer_info keep;
  OpenSource(reader, source, keep);
  const std::size_t channels = reader.Format().channels;
  Detectors detectors = MakeDetectors(reader.Format().sampleRate, channels, detector);
  {
    py::gil_scoped_release released;
    constexpr std::size_t kBlock = 4096;
    // Both pairs of buffers exist, but only one is used, as narrow decides once for the whole
    // file.
    std::vector<std::int16_t> pcm(kBlock * channels), pcmScratch;
    std::vector<float> real(kBlock * channels), realScratch;
    const bool narrow = reader.FitsInt16();
    for (;;) {
      std::size_t got = 0;
      // The buffer's type selects the overload of Read, and so the sample type the detectors are
      // fed.
      const dialwav::RiffStatus status = narrow ? reader.Read(pcm.data(), kBlock, got)
                                                : reader.Read(real.data(), kBlock, got);
      if (narrow) {
        Feed(detectors, pcm.data(), got, pcmScratch);
      } else {
        Feed(detectors, real.data(), got, realScratch);
      }
      // A block is fed before the status is looked at, so a short last block still reaches the
      // detectors.
      if (status != dialwav::RiffStatus::Ok || got < kBlock) break;
    }
  }
  // A fault in the middle of the file discards what was heard so far: the caller gets an error,
  // not a partial list.
  if (!reader.Fault().empty()) Raise(gFileError, reader.Fault());
  return KeysOf(detectors);
}

PyObject* NewError(py::module_& m, const char* name, PyObject* bases, const char* doc) {
  // Python wants the qualified name "module.Name" to create the type, while the module attribute
  // takes the bare name.
  const std::string qualified = std::string("dialwav.") + name;
  PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases, nullptr);
  if (type == nullptr) throw py::error_already_set();
  // The attribute takes a reference of its own; the one from the creation goes to the caller.
  m.attr(name) = py::handle(type);
  return type;
}

}  // namespace

PYBIND11_MODULE(dialwav, m) {
  m.doc() = "Touch-tone dial strings to WAVE files, WAVE files to NumPy frames, and the keys "
            "in a recording.";
  m.attr("__version__") = DIALWAV_VERSION_STRING;
  // Created first, because the two types below have it in their tuples of bases. A null bases
  // argument makes it derive from Exception.
  gError = NewError(m, "Error", nullptr, "Every failure of dialwav, with the library's reason.");
  gArgumentError = NewError(m, "ArgumentError", py::make_tuple(py::handle(gError), py::handle(PyExc_ValueError)).release().ptr(),
                            "A bad argument, or a dial string that does not fit.");
  gFileError = NewError(m, "FileError", py::make_tuple(py::handle(gError), py::handle(PyExc_OSError)).release().ptr(),
                        "A file that cannot be read or written.");

  // Registering Key lets pybind11 turn the vector that Decode returns into a list of Python
  // objects; the fields are read-only there.
  py::class_<Key>(m, "Key", "One key heard: its character, start and end in seconds, the level "
                            "of its two tones in dB below a full-scale sine, and its channel.")
      .def_readonly("key", &Key::key)
      .def_readonly("start", &Key::start)
      .def_readonly("end", &Key::end)
      .def_readonly("level_db", &Key::levelDb)
      .def_readonly("channel", &Key::channel)
      .def("__repr__",
           [](const Key& k) {
             // The numbers go through Python's own repr, which gives the shortest text that reads
             // back as the same value: 0.1, where std::to_string gives 0.100000.
             return "Key('" + k.key + "', start=" + py::repr(py::float_(k.start)).cast<std::string>() +
                    ", end=" + py::repr(py::float_(k.end)).cast<std::string>() +
                    ", level_db=" + py::repr(py::float_(k.levelDb)).cast<std::string>() +
                    ", channel=" + std::to_string(k.channel) + ")";
           });

  // pybind11 matches the names and defaults to the parameters of Render by position, so both lists
  // must change together. All after the dial string must be passed by keyword.
  m.def("render", &Render, py::arg("dial"), py::kw_only(), py::arg("rate") = 22050,
        py::arg("encoding") = "pcm16", py::arg("tone_ms") = 120.0, py::arg("gap_ms") = 70.0,
        py::arg("pause_ms") = 1000.0, py::arg("level_dbfs") = py::none(),
        py::arg("twist_db") = 0.0, py::arg("keys_abcd") = false,
        "The whole WAVE file that `dialwav` writes for the dial string with these options.");
  m.def("read", &Read, py::arg("source"),
        "(rate, frames): a WAVE file (a path or bytes) as float32 frames of shape (frames, "
        "channels), full scale at 1.0.");
  m.def("write", &Write, py::arg("path"), py::arg("frames"), py::arg("rate"),
        py::arg("encoding") = "pcm16",
        "Writes frames (float32 or float64 at full scale 1.0, or int16; shape (frames,) or "
        "(frames, channels)) to a WAVE file.");
  // Only source is declared; the other keywords reach Decode as kwargs, and TakeSettings checks
  // their names.
  m.def("decode", &Decode, py::arg("source"),
        "The keys in a WAVE file (a path or bytes) or in a NumPy array given with rate=, in time "
        "order. Keywords min_tone_ms, min_pause_ms, tolerance_percent, forward_twist_db, "
        "reverse_twist_db and min_level_dbfs are the detector's settings (None: its own).");
}
