/*
 * Decodes MMTF binary fields, each a header of three big-endian 32-bit numbers (strategy, length,
 * parameter) followed by a payload. The prepare functions check the header, strategy and payload
 * size, run_pipeline turns the payload into integers, and the sink it is given decides whether
 * those are counted, range-checked, stored or visited. Raw floats and fixed-width strings bypass
 * the pipelines. The count functions check a whole field and return its length; the decode_counted
 * functions take such a count and repeat only part of the checks, so a count call on the same
 * bytes has to come first. The plain decode functions and visit_i32 make both calls themselves.
 */
#include "trevanix/pdb/mmtf/codec.hpp"

#include <algorithm>
#include <bit>
#include <optional>

#include "trevanix/bcif/msgpack/utf8.hpp"
#include "trevanix/core/diagnostic/code.hpp"

namespace trevanix::pdb::mmtf {

using core::Diagnostic;
using core::err;

namespace {

constexpr std::string_view kIntegerTarget = "integer";
constexpr std::string_view kFloatTarget = "floating-point";
constexpr std::string_view kStringTarget = "fixed-width string";

// Everything that is wrong with a field carries code E1102, except a disagreement about its
// length, which length_error reports as E1103.
Diagnostic codec_finding(std::string_view message) {
  return Diagnostic(core::Code::E(1102)).with_message(message);
}

// Each byte is widened to unsigned before its shift, so a first byte of 0x80 or more never reaches
// the sign bit of an int. The bytes 00 00 01 02 give 258.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}
std::int32_t be_i32(const std::uint8_t* p) { return static_cast<std::int32_t>(be32(p)); }
// Narrowing to 16 bits first makes the sign extend: FF FE becomes 0xFFFE, then -2. Without the
// narrowing it would read as 65534.
std::int32_t be_i16(const std::uint8_t* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>((p[0] << 8) | p[1]));
}
std::int32_t be_i8(const std::uint8_t* p) { return static_cast<std::int8_t>(p[0]); }

// How a strategy turns its payload into integers, before any conversion to
// floats or bytes.
enum class Pipeline : std::uint8_t {
  Plain8,
  Plain16,
  Plain32,
  // The payload is pairs of 32-bit integers, a value and how often it repeats: 7, 3 gives 7, 7, 7.
  // The Delta form adds the value to a running sum at each repeat instead.
  RunLength,
  RunLengthDelta,
  // Small units that add up to one value for as long as they sit at an extreme of their range; the
  // first unit that is not an extreme completes the value.
  Index8,
  Index16,
  Index16Delta,
};

// Strategies 6, 7 and 16 share one pipeline because they differ only in what the caller makes of
// the integers. Strategy 5 is absent because strings are cut from the payload without any
// pipeline.
std::optional<Pipeline> integer_pipeline(std::uint32_t codec) {
  switch (codec) {
    case 2: return Pipeline::Plain8;
    case 3: return Pipeline::Plain16;
    case 4: return Pipeline::Plain32;
    case 6:
    case 7:
    case 16: return Pipeline::RunLength;
    case 8: return Pipeline::RunLengthDelta;
    case 14: return Pipeline::Index16;
    case 15: return Pipeline::Index8;
    default: return std::nullopt;
  }
}

// Strategy 1 (raw floats) has no integer pipeline; it is handled apart.
std::optional<Pipeline> float_pipeline(std::uint32_t codec) {
  switch (codec) {
    case 9: return Pipeline::RunLength;
    case 10: return Pipeline::Index16Delta;
    case 11: return Pipeline::Plain16;
    case 12: return Pipeline::Index16;
    case 13: return Pipeline::Index8;
    default: return std::nullopt;
  }
}

// Plain32 and both run-length pipelines take the default of 4, so a new pipeline of narrower units
// needs a case of its own here.
std::size_t unit_width(Pipeline p) {
  switch (p) {
    case Pipeline::Plain8:
    case Pipeline::Index8: return 1;
    case Pipeline::Plain16:
    case Pipeline::Index16:
    case Pipeline::Index16Delta: return 2;
    default: return 4;
  }
}

bool is_run_length(Pipeline p) { return p == Pipeline::RunLength || p == Pipeline::RunLengthDelta; }

// run_pipeline divides the payload size by the unit width and ignores a remainder, so stray bytes
// must be refused here. An empty payload passes and yields no values.
CodecResult<void> check_payload_size(Pipeline p, std::size_t size) {
  const std::size_t width = unit_width(p);
  if (width == 2 && size % 2 != 0) return err(codec_finding("odd MMTF i16 payload length"));
  if (width == 4) {
    if (size % 4 != 0) return err(codec_finding("unaligned MMTF i32 payload"));
    // Runs are read as pairs: 16 bytes hold two runs, while 12 bytes would leave a value without
    // its count.
    if (is_run_length(p) && (size / 4) % 2 != 0) {
      return err(codec_finding("odd MMTF run-length payload"));
    }
  }
  return {};
}

Diagnostic delta_overflow() { return codec_finding("MMTF delta integer overflow"); }

// Sinks receive the decoded integers. kPerValue says whether a delta run
// must be expanded value by value; a sink without it only needs the run's
// first and last value. kBlocks says whether the sink takes whole blocks of
// plain 16-bit values (room() of them at most, through put()), for which
// the packed pipelines have a fast path.
struct CountSink {
  // Nothing is stored or looked at, since run_pipeline keeps the total itself. A run of a million
  // values therefore costs one step.
  static constexpr bool kPerValue = false;
  static constexpr bool kBlocks = true;
  static std::size_t room() { return std::numeric_limits<std::size_t>::max(); }
  static void put(std::int32_t) {}
  bool full() const { return false; }
  void emit(std::int32_t) {}
  void emit_run(std::int32_t, std::uint32_t) {}
  void emit_delta_run(std::int32_t, std::int32_t, std::uint32_t) {}
};

// Counts and remembers whether any value falls outside 0-255, the finding
// of the character decoder, which comes only after the integer checks.
struct ByteRangeSink {
  static constexpr bool kPerValue = false;
  // The block path passes no values to a sink without kPerValue. Turning it on here would let
  // packed 16-bit values through without the range check.
  static constexpr bool kBlocks = false;
  bool out_of_range = false;
  bool full() const { return false; }
  void emit(std::int32_t v) { out_of_range |= v < 0 || v > 255; }
  void emit_run(std::int32_t v, std::uint32_t n) {
    if (n > 0) emit(v);
  }
  // The values of a delta run move one way, so its ends bound it.
  void emit_delta_run(std::int32_t first, std::int32_t last, std::uint32_t n) {
    if (n > 0) {
      emit(first);
      emit(last);
    }
  }
};

// Writes into storage sized before the run; values past its end are
// dropped, and a full sink ends the run.
template <class T, class Convert>
struct VectorSink {
  static constexpr bool kPerValue = true;
  static constexpr bool kBlocks = true;
  // Both pointers lead into a vector owned by the caller, which must not be resized until the run
  // is over. The distance next has moved is the number of values written.
  T* next;
  T* end;
  Convert convert;
  std::size_t room() const { return static_cast<std::size_t>(end - next); }
  // Unlike emit, this does not look at the end; the block path asks room() for a whole block
  // before it calls put.
  void put(std::int32_t v) { *next++ = convert(v); }
  bool full() const { return next == end; }
  void emit(std::int32_t v) {
    if (next != end) *next++ = convert(v);
  }
  void emit_run(std::int32_t v, std::uint32_t n) {
    const std::size_t take = std::min<std::size_t>(n, static_cast<std::size_t>(end - next));
    next = std::fill_n(next, take, convert(v));
  }
};

struct VisitSink {
  static constexpr bool kPerValue = true;
  static constexpr bool kBlocks = false;
  // Held by reference, so the visitor must outlive the sink.
  const std::function<bool(std::int32_t)>& visit;
  bool stopped = false;
  bool full() const { return stopped; }
  void emit(std::int32_t v) {
    // The visitor returns false to stop. The value it refused has already been handed over, and no
    // later one follows.
    if (!stopped) stopped = !visit(v);
  }
  void emit_run(std::int32_t v, std::uint32_t n) {
    for (std::uint32_t k = 0; k < n && !stopped; ++k) emit(v);
  }
};

// Runs one integer pipeline over the payload. Returns the number of values
// produced (the caller compares it with the declared length), or the first
// finding. A sink that is full ends the run early; only sinks that follow a
// successful count-only pass ever fill up.
template <class Sink>
CodecResult<std::uint64_t> run_pipeline(Pipeline p, std::uint32_t declared,
                                        std::span<const std::uint8_t> payload, Sink& sink) {
  const std::uint8_t* data = payload.data();
  const std::size_t width = unit_width(p);
  const std::size_t units = payload.size() / width;
  switch (p) {
    case Pipeline::Plain8:
    case Pipeline::Plain16:
    case Pipeline::Plain32: {
      // Counting plain units is a division. The other sinks have to see the values, so they go
      // through the loop.
      if constexpr (std::is_same_v<Sink, CountSink>) return std::uint64_t{units};
      for (std::size_t k = 0; k < units && !sink.full(); ++k) {
        const std::uint8_t* at = data + k * width;
        sink.emit(width == 1 ? be_i8(at) : width == 2 ? be_i16(at) : be_i32(at));
      }
      return std::uint64_t{units};
    }
    case Pipeline::RunLength:
    case Pipeline::RunLengthDelta: {
      const bool delta = p == Pipeline::RunLengthDelta;
      std::uint64_t total = 0;
      std::int32_t running = 0;
      for (std::size_t k = 0; k + 1 < units && !sink.full(); k += 2) {
        const std::int32_t value = be_i32(data + 4 * k);
        const std::int32_t count = be_i32(data + 4 * k + 4);
        // The count is stored signed; a negative one is reported with the total reached before
        // this run.
        if (count < 0) return err(length_error(declared, total));
        const auto n = static_cast<std::uint32_t>(count);
        // Checked before the run is emitted, so a huge count costs no work. With a declared length
        // of 5, two runs of 3 fail at the second with an actual length of 6. The sum is 64-bit and
        // cannot wrap.
        if (total + n > declared) return err(length_error(declared, total + n));
        if (!delta) {
          sink.emit_run(value, n);
        } else if (n > 0) {
          // Within one run the running value moves one way, so the run
          // overflows exactly when its last value does.
          const std::int64_t last = std::int64_t{running} + std::int64_t{value} * n;
          // Value and count each need at most 32 bits, so the 64-bit product cannot overflow. From
          // a running value of 10, a value of 3 repeated 4 times gives 13, 16, 19, 22, and last is
          // 22.
          if (last < std::numeric_limits<std::int32_t>::min() ||
              last > std::numeric_limits<std::int32_t>::max()) {
            return err(delta_overflow());
          }
          if constexpr (Sink::kPerValue) {
            for (std::uint32_t j = 0; j < n && !sink.full(); ++j) {
              running += value;
              sink.emit(running);
            }
          } else {
            sink.emit_delta_run(running + value, static_cast<std::int32_t>(last), n);
          }
          // Needed by the sinks that never step through the run: the next run continues from this
          // value.
          running = static_cast<std::int32_t>(last);
        }
        total += n;
      }
      return total;
    }
    case Pipeline::Index8:
    case Pipeline::Index16:
    case Pipeline::Index16Delta: {
      // With 8-bit units, 127, 127, 6 decodes to the single value 260. A value that is itself an
      // extreme needs a closing zero: 127, 0 decodes to 127.
      const std::int32_t hi = width == 1 ? 127 : 32767;
      const std::int32_t lo = width == 1 ? -128 : -32768;
      const bool delta = p == Pipeline::Index16Delta;
      std::int32_t acc = 0;
      std::int32_t running = 0;
      std::uint64_t produced = 0;
      std::size_t k = 0;
      while (k < units && !sink.full()) {
        if constexpr (Sink::kBlocks) {
          // A block of 16-bit units none of which is an extreme, met with
          // no packed value pending, is one value per unit; and a running
          // sum that starts this far inside the 32-bit range cannot leave
          // it within the block. Such blocks skip the per-unit checks of
          // the loop below, with the same values and findings.
          constexpr std::size_t kBlock = 256;
          // 256 units of magnitude 32768 move the sum by at most 8388608, so a start within
          // 2139095039 of zero stays in 32 bits through the whole block, at every step and not
          // just at its end.
          constexpr std::int64_t kSafe =
              std::numeric_limits<std::int32_t>::max() - static_cast<std::int64_t>(kBlock) * 32768;
          // acc must be zero because the block emits each unit as a value of its own, which would
          // be wrong for a unit that completes a pending one. The room test is what makes the
          // unchecked put calls valid.
          while (width == 2 && acc == 0 && units - k >= kBlock && sink.room() >= kBlock &&
                 (!delta || (running <= kSafe && running >= -kSafe))) {
            const std::uint8_t* at = data + 2 * k;
            bool extreme = false;
            std::int32_t sum = 0;
            for (std::size_t i = 0; i < kBlock; ++i) {
              const std::int32_t x = be_i16(at + 2 * i);
              // The scan has no early exit, so its cost is the same for every block. The sum stays
              // within 8388608 either way and cannot overflow.
              extreme |= x == 32767 || x == -32768;
              sum += x;
            }
            // Nothing has been emitted and k has not moved, so the loop below takes up the same
            // units again, one by one.
            if (extreme) break;
            if (delta) {
              if constexpr (Sink::kPerValue) {
                for (std::size_t i = 0; i < kBlock; ++i) {
                  running += be_i16(at + 2 * i);
                  sink.put(running);
                }
              } else {
                // A counting sink needs no single values, but the running sum must still be right
                // for the overflow checks that follow.
                running += sum;
              }
            } else if constexpr (Sink::kPerValue) {
              for (std::size_t i = 0; i < kBlock; ++i) sink.put(be_i16(at + 2 * i));
            }
            produced += kBlock;
            k += kBlock;
          }
        }
        // Unit by unit up to the next block boundary, and on while a packed
        // value is pending.
        const std::size_t stop = std::min(units, (k / 256 + 1) * 256);
        // stop is the first multiple of 256 above k, or the end of the payload: from k = 300 it is
        // 512. At least one unit is consumed on each round, so the outer loop always ends.
        for (; k < units && !sink.full() && (k < stop || acc != 0); ++k) {
          const std::int32_t x = width == 1 ? be_i8(data + k) : be_i16(data + 2 * k);
          // A long row of extremes can add up past 32 bits, and that is a finding, not a wrapped
          // value.
          if (__builtin_add_overflow(acc, x, &acc)) {
            return err(codec_finding("MMTF packed integer overflow"));
          }
          // The unit stays in acc, and the value is completed by a later unit.
          if (x == hi || x == lo) continue;
          std::int32_t value = acc;
          acc = 0;
          if (delta) {
            if (__builtin_add_overflow(running, value, &running)) return err(delta_overflow());
            value = running;
          }
          sink.emit(value);
          ++produced;
        }
      }
      // A payload that ends inside a packed value lost that value.
      if (acc != 0 && !sink.full()) return err(length_error(declared, produced));
      // Reached with no value pending. Otherwise the units 5, 32767 under a declared length of 1
      // would pass the caller's length comparison although a value was cut off. The number falls
      // short of the field's length when a full sink ended the run.
      return produced;
    }
  }
  return std::uint64_t{0};
}

// What every decoder checks before the payload: the header, the strategy,
// the divisor and the payload size.
struct Prepared {
  Header header;
  // Borrowed from the caller's bytes, which must outlive this.
  std::span<const std::uint8_t> payload;
  std::optional<Pipeline> pipeline;  // none for raw floats (strategy 1)
  float divisor = 1.0f;
};

// The order of the checks decides which finding a field with several faults gets: header, then
// strategy, then payload size. The header parameter is not looked at for integers.
CodecResult<Prepared> prepare_integer(std::span<const std::uint8_t> bytes) {
  auto header = Header::read(bytes);
  if (!header) return err(std::move(header).error());
  const auto pipeline = integer_pipeline(header->codec);
  if (!pipeline) return err(codec_error(kIntegerTarget, static_cast<std::int32_t>(header->codec)));
  auto payload = bytes.subspan(Header::kSize);
  if (auto size = check_payload_size(*pipeline, payload.size()); !size) {
    return err(std::move(size).error());
  }
  return Prepared{*header, payload, pipeline, 1.0f};
}

CodecResult<Prepared> prepare_float(std::span<const std::uint8_t> bytes) {
  auto header = Header::read(bytes);
  if (!header) return err(std::move(header).error());
  auto payload = bytes.subspan(Header::kSize);
  // Raw floats are not divided by anything, so a zero parameter is accepted here though
  // float_divisor refuses it for the other strategies.
  if (header->codec == 1) {
    if (payload.size() % 4 != 0) return err(codec_finding("unaligned MMTF i32 payload"));
    return Prepared{*header, payload, std::nullopt, 1.0f};
  }
  const auto pipeline = float_pipeline(header->codec);
  if (!pipeline) return err(codec_error(kFloatTarget, static_cast<std::int32_t>(header->codec)));
  auto divisor = float_divisor(header->param);
  if (!divisor) return err(std::move(divisor).error());
  if (auto size = check_payload_size(*pipeline, payload.size()); !size) {
    return err(std::move(size).error());
  }
  return Prepared{*header, payload, pipeline, *divisor};
}

// Must not be called for raw floats, which have no pipeline to run. The cast keeps the value
// because Header::read has refused negative lengths.
template <class Sink>
CodecResult<std::uint32_t> run_counted(const Prepared& prep, Sink& sink) {
  const auto declared = static_cast<std::uint32_t>(prep.header.length);
  auto produced = run_pipeline(*prep.pipeline, declared, prep.payload, sink);
  if (!produced) return err(std::move(produced).error());
  // Run-length pipelines stop by themselves when they exceed the declared length, but not when
  // they fall short; the plain and packed ones compare neither way.
  if (*produced != declared) return err(length_error(declared, *produced));
  return declared;
}

std::size_t capped(std::uint32_t count, std::size_t limit) {
  return std::min<std::size_t>(count, limit);
}

// The text of one fixed-width chunk: its bytes up to the first zero byte.
std::span<const std::uint8_t> chunk_text(std::span<const std::uint8_t> chunk) {
  // A chunk without a zero byte is text over its full width. Whatever follows the first zero is
  // dropped, and the UTF-8 check does not see it either.
  const auto zero = std::find(chunk.begin(), chunk.end(), std::uint8_t{0});
  return chunk.first(static_cast<std::size_t>(zero - chunk.begin()));
}

}  // namespace

CodecResult<Header> Header::read(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kSize) return err(codec_finding("truncated MMTF codec header"));
  Header h;
  h.codec = be32(bytes.data());
  h.length = be_i32(bytes.data() + 4);
  h.param = be_i32(bytes.data() + 8);
  // Later code casts the length to unsigned types and relies on this check. The finding carries 0
  // for both lengths, not the negative number.
  if (h.length < 0) return err(length_error(0, 0));
  return h;
}

Diagnostic codec_error(std::string_view target, std::int32_t codec) {
  return codec_finding("unsupported or invalid MMTF codec")
      .with_context("target", target)
      .with_context("codec", codec);
}

Diagnostic length_error(std::uint64_t expected, std::uint64_t actual) {
  return Diagnostic(core::Code::E(1103))
      .with_message("MMTF decoded length disagrees with its header")
      .with_context("expected", expected)
      .with_context("actual", actual);
}

// A negative divisor is accepted. With a parameter of 1000, the integer 12500 becomes 12.5.
CodecResult<float> float_divisor(std::int32_t param) {
  if (param == 0) return err(codec_finding("zero MMTF float divisor"));
  return static_cast<float>(param);
}

// Checks the whole field without storing a value. The result is the declared length, returned only
// once the payload is known to produce exactly that many values.
CodecResult<std::uint32_t> count_i32(std::span<const std::uint8_t> bytes) {
  auto prep = prepare_integer(bytes);
  if (!prep) return err(std::move(prep).error());
  CountSink sink;
  return run_counted(*prep, sink);
}

CodecResult<std::uint32_t> count_f32(std::span<const std::uint8_t> bytes) {
  auto prep = prepare_float(bytes);
  if (!prep) return err(std::move(prep).error());
  if (!prep->pipeline) {
    // prepare_float has already refused sizes that are not a multiple of 4, so the division drops
    // nothing.
    const std::uint64_t produced = prep->payload.size() / 4;
    if (produced != static_cast<std::uint64_t>(prep->header.length)) {
      return err(length_error(static_cast<std::uint64_t>(prep->header.length), produced));
    }
    return static_cast<std::uint32_t>(produced);
  }
  CountSink sink;
  return run_counted(*prep, sink);
}

CodecResult<std::uint32_t> count_chars(std::span<const std::uint8_t> bytes) {
  auto prep = prepare_integer(bytes);
  if (!prep) return err(std::move(prep).error());
  ByteRangeSink sink;
  auto count = run_counted(*prep, sink);
  if (!count) return err(std::move(count).error());
  if (sink.out_of_range) return err(codec_finding("MMTF character is outside byte range"));
  return *count;
}

CodecResult<std::uint32_t> count_strings(std::span<const std::uint8_t> bytes) {
  auto header = Header::read(bytes);
  if (!header) return err(std::move(header).error());
  if (header->codec != 5) {
    return err(codec_error(kStringTarget, static_cast<std::int32_t>(header->codec)));
  }
  // Here the parameter is the width of one string. Zero or less is reported as an invalid strategy
  // 5, and the divisions by width below depend on it being positive.
  if (header->param <= 0) return err(codec_error(kStringTarget, 5));
  const auto width = static_cast<std::uint64_t>(header->param);
  const auto declared = static_cast<std::uint64_t>(header->length);
  const auto payload = bytes.subspan(Header::kSize);
  // Both factors are below 2^31, so the 64-bit product cannot wrap. Three strings of width 4 need
  // exactly 12 bytes; with 10 bytes the finding says expected 3, actual 2.
  if (payload.size() != width * declared) {
    return err(length_error(declared, payload.size() / width));
  }
  for (std::uint64_t k = 0; k < declared; ++k) {
    const auto chunk = payload.subspan(static_cast<std::size_t>(k * width), width);
    if (!bcif::msgpack::is_utf8(chunk_text(chunk))) {
      return err(codec_finding("MMTF string is not UTF-8"));
    }
  }
  return static_cast<std::uint32_t>(declared);
}

namespace {

// Runs the integer pipeline of `bytes` into `out`, at most `count` values
// and no more than it holds, each passed through `convert`; `out` is cut to
// the values written.
template <class T, class Convert>
CodecResult<void> decode_integers_into(std::span<const std::uint8_t> bytes, std::uint32_t count,
                                       std::vector<T>& out, Convert convert) {
  auto prep = prepare_integer(bytes);
  if (!prep) return err(std::move(prep).error());
  // The size of out on entry is the limit, so an empty vector receives nothing.
  const std::size_t n = capped(count, out.size());
  VectorSink<T, Convert> sink{out.data(), out.data() + n, convert};
  // The number produced is not compared with count, so a payload that falls short gives a shorter
  // vector and no finding. On a finding, out keeps its size and may hold values written before it.
  auto produced = run_pipeline(*prep->pipeline, count, prep->payload, sink);
  if (!produced) return err(std::move(produced).error());
  out.resize(static_cast<std::size_t>(sink.next - out.data()));
  return {};
}

// The values of a `decode_counted_*_into` in storage of their own.
template <class T, class Into>
CodecResult<std::vector<T>> decoded(std::uint32_t count, std::size_t limit, Into into) {
  // Sizing by the smaller of the two keeps a large count from allocating more than the limit
  // allows. The elements must exist before the call, because the sink writes through pointers and
  // never appends.
  std::vector<T> out(capped(count, limit));
  if (auto written = into(out); !written) return err(std::move(written).error());
  return out;
}

}  // namespace

CodecResult<void> decode_counted_i32_into(std::span<const std::uint8_t> bytes, std::uint32_t count,
                                          std::vector<std::int32_t>& out) {
  return decode_integers_into(bytes, count, out, std::identity{});
}

CodecResult<std::vector<std::int32_t>> decode_counted_i32(std::span<const std::uint8_t> bytes,
                                                          std::uint32_t count, std::size_t limit) {
  return decoded<std::int32_t>(count, limit, [&](std::vector<std::int32_t>& out) {
    return decode_counted_i32_into(bytes, count, out);
  });
}

// The limit shortens the result, not the checking. For a field of 1000 values and a limit of 10,
// the count pass still reports a fault near the end, and only then are 10 values decoded.
CodecResult<std::vector<std::int32_t>> decode_i32(std::span<const std::uint8_t> bytes,
                                                  std::size_t limit) {
  auto count = count_i32(bytes);
  if (!count) return err(std::move(count).error());
  return decode_counted_i32(bytes, *count, limit);
}

CodecResult<void> decode_counted_f32_into(std::span<const std::uint8_t> bytes, std::uint32_t count,
                                          std::vector<float>& out) {
  auto prep = prepare_float(bytes);
  if (!prep) return err(std::move(prep).error());
  if (!prep->pipeline) {
    // Bounded by the payload as well, since the raw loop reads straight from it and count is not
    // checked against its size.
    const std::size_t n = std::min(capped(count, out.size()), prep->payload.size() / 4);
    for (std::size_t k = 0; k < n; ++k) {
      out[k] = std::bit_cast<float>(be32(prep->payload.data() + 4 * k));
    }
    out.resize(n);
    return {};
  }
  const float divisor = prep->divisor;
  // Both operands are 32-bit floats: the division happens in single precision.
  auto convert = [divisor](std::int32_t v) { return static_cast<float>(v) / divisor; };
  const std::size_t n = capped(count, out.size());
  VectorSink<float, decltype(convert)> sink{out.data(), out.data() + n, convert};
  auto produced = run_pipeline(*prep->pipeline, count, prep->payload, sink);
  if (!produced) return err(std::move(produced).error());
  out.resize(static_cast<std::size_t>(sink.next - out.data()));
  return {};
}

CodecResult<std::vector<float>> decode_counted_f32(std::span<const std::uint8_t> bytes,
                                                   std::uint32_t count, std::size_t limit) {
  return decoded<float>(count, limit, [&](std::vector<float>& out) {
    return decode_counted_f32_into(bytes, count, out);
  });
}

CodecResult<std::vector<float>> decode_f32(std::span<const std::uint8_t> bytes, std::size_t limit) {
  auto count = count_f32(bytes);
  if (!count) return err(std::move(count).error());
  return decode_counted_f32(bytes, *count, limit);
}

CodecResult<void> decode_counted_chars_into(std::span<const std::uint8_t> bytes,
                                            std::uint32_t count, std::vector<std::uint8_t>& out) {
  // Keeps the low 8 bits, so 321 would become 65. count_chars is what refuses such values; calling
  // the counted form without it wraps them silently.
  auto narrow = [](std::int32_t v) { return static_cast<std::uint8_t>(v); };
  return decode_integers_into(bytes, count, out, narrow);
}

CodecResult<std::vector<std::uint8_t>> decode_counted_chars(std::span<const std::uint8_t> bytes,
                                                            std::uint32_t count,
                                                            std::size_t limit) {
  return decoded<std::uint8_t>(count, limit, [&](std::vector<std::uint8_t>& out) {
    return decode_counted_chars_into(bytes, count, out);
  });
}

CodecResult<std::vector<std::uint8_t>> decode_chars(std::span<const std::uint8_t> bytes,
                                                    std::size_t limit) {
  auto count = count_chars(bytes);
  if (!count) return err(std::move(count).error());
  return decode_counted_chars(bytes, *count, limit);
}

CodecResult<std::vector<std::string>> decode_counted_strings(std::span<const std::uint8_t> bytes,
                                                             std::uint32_t count,
                                                             std::size_t limit) {
  auto header = Header::read(bytes);
  if (!header) return err(std::move(header).error());
  if (header->codec != 5 || header->param <= 0) {
    return err(codec_error(kStringTarget, static_cast<std::int32_t>(header->codec)));
  }
  const auto width = static_cast<std::size_t>(header->param);
  const auto payload = bytes.subspan(Header::kSize);
  // The payload bound keeps every subspan below inside the field even when count is too large.
  // Neither the exact payload size nor UTF-8 is checked here; count_strings does both.
  const std::size_t n = std::min(capped(count, limit), payload.size() / width);
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    out.emplace_back(bcif::msgpack::as_text(chunk_text(payload.subspan(k * width, width))));
  }
  return out;
}

CodecResult<std::vector<std::string>> decode_strings(std::span<const std::uint8_t> bytes,
                                                     std::size_t limit) {
  auto count = count_strings(bytes);
  if (!count) return err(std::move(count).error());
  return decode_counted_strings(bytes, *count, limit);
}

// The count pass runs first, so the visitor sees no value at all of a faulty field. The result is
// the field's full length even when the visitor stops early.
CodecResult<std::uint32_t> visit_i32(std::span<const std::uint8_t> bytes,
                                     const std::function<bool(std::int32_t)>& visit) {
  auto count = count_i32(bytes);
  if (!count) return err(std::move(count).error());
  VisitSink sink{visit};
  // Can be dereferenced unchecked because count_i32 has passed the same preparation on the same
  // bytes. The result of the run is dropped for the same reason: the count pass would have met any
  // finding already.
  const Prepared prep = *prepare_integer(bytes);
  (void)run_pipeline(*prep.pipeline, *count, prep.payload, sink);
  return *count;
}

}  // namespace trevanix::pdb::mmtf
