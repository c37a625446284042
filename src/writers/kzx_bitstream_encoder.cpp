// Bit-stream encoding of KZX pixels.
//
// What the reader does, and so what every choice here must respect:
// - a token is an 8-bit literal and then, unless the picture is full, a flag:
//   1 ends the token, 0 opens a run of copy commands;
// - a command is an index code (one of fourteen neighbours) and a count code;
//   a run ends with the previous command's index code repeated, so two
//   commands in a row never share an index, and the copy that fills the
//   picture is followed by nothing;
// - a copy never starts before pixel 0 nor runs past the last pixel, and a
//   neighbour whose distance is 0 or negative (narrow pictures) is never used;
// - between groups of tokens the reader stops once the word that holds its
//   next bit is the last word of the block, even with bits left in it, so the
//   block ends with one more zero word than the bits need.
//
// How copies are chosen: per block of pixels, a shortest path in bits. A node
// is (pixels coded, state); the state is "after a literal" or "inside a run
// whose last command used index i", because a literal there first pays i's
// end marker, and i cannot be the next command. Edges are literals and copies;
// how far each neighbour matches is carried from pixel to pixel, one shorter
// each time, so that each pixel is compared about once per neighbour.
// Copies of kTakeAtOnce pixels or more are taken without searching the pixels
// they cover, which keeps flat areas linear.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "core/kzx_layout.h"
#include "writers/kzx_pixel_encoders.h"
#include "writers/pixel_match.h"

namespace {

constexpr int kIndexCount = BitStreamDistanceCount;
// States 0 to 13: inside a run, last index; this one: after a literal.
constexpr int kAfterLiteral = kIndexCount;
constexpr int kStateCount = kIndexCount + 1;
constexpr int kNothingPending = -1;

constexpr uint32_t kLiteralBits = BitStreamLiteralBits;
constexpr uint32_t kFlagBits = BitStreamFlagBits;
constexpr uint32_t kMaxCountValue = BitStreamMaxCountValue;

// Pixels per shortest-path block: bounds the search's memory (about 100
// bytes a pixel) and keeps every copy far below the longest count code.
constexpr uint32_t kBlockPixels = 1u << 16;
static_assert(kBlockPixels <= kMaxCountValue, "a copy within a block must fit one count code");
// A step is 1 to kBlockPixels pixels long: kept less one, it fits 16 bits.
static_assert(kBlockPixels - 1 <= std::numeric_limits<uint16_t>::max(), "step lengths are 16-bit");

constexpr uint32_t kTakeAtOnce = 128;
// Copy lengths tried from each node: all up to this, and beyond it only the
// longest of each count-code size and the whole match.
constexpr uint32_t kAllLengthsUpTo = 32;

constexpr uint32_t kUnreached = std::numeric_limits<uint32_t>::max();

constexpr uint32_t FloorLog2(uint32_t v) {
  uint32_t k = 0;
  while (v >>= 1) ++k;
  return k;
}

constexpr uint32_t MinimumCopyLength(int index) { return BitStreamShortestCopy(index); }

struct Code {
  uint64_t value;
  uint32_t bits;
};

constexpr Code IndexCode(int index) {
  const BitStreamIndexGroup& group = BitStreamIndexGroupOf(index);
  return {static_cast<uint64_t>(group.prefix) << group.fieldBits |
              static_cast<uint64_t>(index - group.firstIndex),
          static_cast<uint32_t>(group.prefixBits + group.fieldBits)};
}

// k one-bits, a zero, then k bits of v - (2^k - 1).
constexpr Code CountCode(uint32_t v) {
  const uint32_t k = FloorLog2(v + 1);
  const uint64_t base = BitStreamCountBase(k);
  return {(base << (k + 1)) | (v - base), 2 * k + 1};
}

constexpr uint32_t CopyBits(int index, uint32_t length) {
  return IndexCode(index).bits + CountCode(length - MinimumCopyLength(index)).bits;
}

// The costs the search weighs at every node, worked out once: what a literal
// pays first in each state, and the copies of up to kAllLengthsUpTo pixels.
struct SearchCosts {
  uint32_t endMarker[kStateCount];
  uint32_t shortCopy[kIndexCount][kAllLengthsUpTo + 1];  // by index and length
};

constexpr SearchCosts MakeSearchCosts() {
  SearchCosts costs{};
  for (int s = 0; s < kStateCount; ++s) costs.endMarker[s] = s == kAfterLiteral ? 0 : IndexCode(s).bits;
  for (int j = 0; j < kIndexCount; ++j) {
    for (uint32_t length = MinimumCopyLength(j); length <= kAllLengthsUpTo; ++length) {
      costs.shortCopy[j][length] = CopyBits(j, length);
    }
  }
  return costs;
}

constexpr SearchCosts kSearchCosts = MakeSearchCosts();

using DistanceTable = std::array<int64_t, kIndexCount>;

DistanceTable MakeDistanceTable(uint32_t width) {
  DistanceTable table;
  for (int i = 0; i < kIndexCount; ++i) table[i] = BitStreamDistance(i, width);
  return table;
}

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>* out) : out_(out) {}

  // Fields go most significant bit first; the stream fills each byte from
  // bit 0 up.
  void Put(Code code) {
    for (uint32_t i = code.bits; i-- > 0;) {
      pending_ |= static_cast<uint8_t>(((code.value >> i) & 1u) << pendingBits_);
      if (++pendingBits_ == 8) {
        out_->push_back(pending_);
        pending_ = 0;
        pendingBits_ = 0;
      }
    }
    bitCount_ += code.bits;
  }

  void Flush() {
    if (pendingBits_ != 0) out_->push_back(pending_);
    pending_ = 0;
    pendingBits_ = 0;
  }

  uint64_t bitCount() const { return bitCount_; }

 private:
  std::vector<uint8_t>* out_;
  uint8_t pending_ = 0;
  uint32_t pendingBits_ = 0;
  uint64_t bitCount_ = 0;
};

// Turns literals and copies into tokens: writes the flag or end marker that
// the step before needs once the next step is known.
class TokenWriter {
 public:
  TokenWriter(BitWriter* bits, const uint8_t* pixels, uint64_t size)
      : bits_(bits), pixels_(pixels), size_(size) {}

  void Literal() {
    if (pending_ == kAfterLiteral) {
      bits_->Put({BitStreamTokenEnds, kFlagBits});  // the token ends without a run
    } else if (pending_ != kNothingPending) {
      bits_->Put(IndexCode(pending_));  // end marker of the run
    }
    bits_->Put({pixels_[written_], kLiteralBits});
    ++written_;
    pending_ = written_ < size_ ? kAfterLiteral : kNothingPending;
  }

  void Copy(int index, uint32_t length) {
    if (pending_ == kAfterLiteral) bits_->Put({BitStreamRunFollows, kFlagBits});  // a run follows
    bits_->Put(IndexCode(index));
    bits_->Put(CountCode(length - MinimumCopyLength(index)));
    written_ += length;
    pending_ = written_ < size_ ? index : kNothingPending;
  }

 private:
  BitWriter* bits_;
  const uint8_t* pixels_;
  uint64_t size_;
  uint64_t written_ = 0;
  int pending_ = kNothingPending;
};

struct Step {
  int state;  // kAfterLiteral for a literal, else the copy's index
  uint32_t length;
};

// A node's step is read back only where a relaxation wrote it, so its
// storage is left uninitialised: clearing it would cost a picture as much as
// clearing the costs.
template <typename T>
class StepStore {
 public:
  T* Hold(size_t nodes) {
    if (nodes > capacity_) {
      values_.reset(new T[nodes]);
      capacity_ = nodes;
    }
    return values_.get();
  }

 private:
  std::unique_ptr<T[]> values_;
  size_t capacity_ = 0;
};

// Reused from block to block. Node (t, s) of a block lives at t * kStateCount + s.
struct Search {
  std::vector<uint32_t> cost;
  StepStore<uint16_t> stepLengthLessOne;
  StepStore<uint8_t> fromState;
  std::vector<Step> steps;
};

// A block's nodes through plain pointers: relaxed many times a pixel, they
// would otherwise have the vectors' own fields reloaded after every store.
struct Nodes {
  uint32_t* cost;
  uint16_t* stepLengthLessOne;
  uint8_t* fromState;

  void Relax(uint32_t t, int state, uint32_t bits, uint32_t length, int from) const {
    const size_t node = static_cast<size_t>(t) * kStateCount + state;
    if (bits < cost[node]) {
      cost[node] = bits;
      stepLengthLessOne[node] = static_cast<uint16_t>(length - 1);
      fromState[node] = static_cast<uint8_t>(from);
    }
  }
};

// How many pixels each neighbour matches from block pixel t on, up to the
// block's end, for t that only grow. A match that runs on past t still holds
// at the next t, one pixel shorter; only where it has ended are pixels
// compared again.
class MatchRuns {
 public:
  MatchRuns(const uint8_t* pixels, uint64_t start, uint32_t count, const DistanceTable& distances)
      : pixels_(pixels), start_(start), count_(count), distances_(distances) {}

  uint32_t From(uint32_t t, int index) {
    uint32_t& end = ends_[index];
    if (end <= t) {
      // A neighbour before the picture's first pixel matches nothing.
      const uint64_t o = start_ + t;
      const int64_t d = distances_[index];
      const bool inside = d >= 1 && static_cast<uint64_t>(d) <= o;
      end = t;
      if (inside) end += static_cast<uint32_t>(MatchingPixels(&pixels_[o], &pixels_[o - d], count_ - t));
    }
    return end - t;
  }

 private:
  const uint8_t* pixels_;
  uint64_t start_;
  uint32_t count_;
  const DistanceTable& distances_;
  // Per neighbour: the first block pixel at or after the last t asked for
  // that does not match, or the block's end.
  std::array<uint32_t, kIndexCount> ends_{};
};

// Finds the cheapest steps for pixels [start, start + count), entered in
// startState; answers them in search->steps and the state they end in.
int SearchBlock(const uint8_t* pixels, uint64_t size, uint64_t start, uint32_t count,
                const DistanceTable& distances, int startState, Search* search) {
  MatchRuns runs(pixels, start, count, distances);
  const size_t nodes = (static_cast<size_t>(count) + 1) * kStateCount;
  search->cost.assign(nodes, kUnreached);
  search->cost[startState] = 0;
  const Nodes n{search->cost.data(), search->stepLengthLessOne.Hold(nodes), search->fromState.Hold(nodes)};

  uint32_t skipUntil = 0;
  for (uint32_t t = 0; t < count; ++t) {
    if (t < skipUntil) continue;
    const uint32_t* c = &n.cost[static_cast<size_t>(t) * kStateCount];
    // The two cheapest states, for copies (a run cannot go on with the index
    // it just used), and the cheapest to take a literal from: only a literal
    // reaches (t + 1, after a literal), so it is relaxed once, from the first
    // of equals.
    uint32_t best = kUnreached, second = kUnreached;
    int bestState = -1, secondState = -1;
    uint32_t literalFrom = kUnreached;
    int literalState = -1;
    for (int s = 0; s < kStateCount; ++s) {
      const uint32_t bits = c[s];
      if (bits == kUnreached) continue;
      if (bits < best) {
        second = best;
        secondState = bestState;
        best = bits;
        bestState = s;
      } else if (bits < second) {
        second = bits;
        secondState = s;
      }
      if (bits + kSearchCosts.endMarker[s] < literalFrom) {
        literalFrom = bits + kSearchCosts.endMarker[s];
        literalState = s;
      }
    }
    if (best == kUnreached) continue;
    const uint64_t o = start + t;
    const uint32_t literalBits = kLiteralBits + (o + 1 < size ? kFlagBits : 0);
    n.Relax(t + 1, kAfterLiteral, literalFrom + literalBits, 1, literalState);

    auto costBefore = [&](int index) { return bestState == index ? second : best; };
    auto stateBefore = [&](int index) { return bestState == index ? secondState : bestState; };
    std::array<uint32_t, kIndexCount> run;
    uint32_t longest = 0;
    for (int j = 0; j < kIndexCount; ++j) {
      run[j] = runs.From(t, j);
      if (costBefore(j) != kUnreached) longest = std::max(longest, run[j]);
    }
    for (int j = 0; j < kIndexCount; ++j) {
      const uint32_t match = run[j];
      const uint32_t shortest = MinimumCopyLength(j);
      const uint32_t from = costBefore(j);
      if (match < shortest || from == kUnreached) continue;
      if (longest >= kTakeAtOnce) {
        if (match == longest) {
          n.Relax(t + match, j, from + CopyBits(j, match), match, stateBefore(j));
        }
        continue;
      }
      const uint32_t allUpTo = std::min(match, kAllLengthsUpTo);
      for (uint32_t length = shortest; length <= allUpTo; ++length) {
        n.Relax(t + length, j, from + kSearchCosts.shortCopy[j][length], length, stateBefore(j));
      }
      if (match > kAllLengthsUpTo) {
        // The longest length of each count-code size: v = 2^(k+1) - 2.
        for (uint32_t k = 1; k <= BitStreamMaxCountPrefix; ++k) {
          const uint32_t length = BitStreamCountBase(k + 1) - 1 + shortest;
          if (length >= match) break;
          if (length > kAllLengthsUpTo) {
            n.Relax(t + length, j, from + CopyBits(j, length), length, stateBefore(j));
          }
        }
        n.Relax(t + match, j, from + CopyBits(j, match), match, stateBefore(j));
      }
    }
    if (longest >= kTakeAtOnce) skipUntil = t + longest;
  }

  const uint32_t* last = &n.cost[static_cast<size_t>(count) * kStateCount];
  const int endState = static_cast<int>(std::min_element(last, last + kStateCount) - last);

  search->steps.clear();
  search->steps.reserve(count);
  uint32_t t = count;
  int state = endState;
  while (t > 0) {
    const size_t node = static_cast<size_t>(t) * kStateCount + state;
    const uint32_t length = n.stepLengthLessOne[node] + 1u;
    search->steps.push_back({state, length});
    t -= length;
    state = n.fromState[node];
  }
  std::reverse(search->steps.begin(), search->steps.end());
  return endState;
}

}  // namespace

void EncodeBitStream(const uint8_t* pixels, uint32_t width, uint32_t height,
                     std::vector<uint8_t>* data) {
  const uint64_t size = static_cast<uint64_t>(width) * height;
  const size_t blockStart = data->size();
  const DistanceTable distances = MakeDistanceTable(width);

  BitWriter bits(data);
  TokenWriter tokens(&bits, pixels, size);
  Search search;
  int state = kAfterLiteral;
  for (uint64_t start = 0; start < size; start += kBlockPixels) {
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kBlockPixels, size - start));
    state = SearchBlock(pixels, size, start, count, distances, state, &search);
    for (const Step& step : search.steps) {
      if (step.state == kAfterLiteral) {
        tokens.Literal();
      } else {
        tokens.Copy(step.state, step.length);
      }
    }
  }
  bits.Flush();

  // Whole words for every coded bit, then one zero word: at every group
  // boundary before the last pixel fewer bits than all have been read, so the
  // reader's position, 4 * (bitsRead / 32 + 1), stays below this length.
  constexpr uint64_t kWordBits = 8 * BitStreamWordBytes;
  const uint64_t words = (bits.bitCount() + kWordBits - 1) / kWordBits;
  data->resize(blockStart + static_cast<size_t>(BitStreamWordBytes * (words + 1)), 0);
}
