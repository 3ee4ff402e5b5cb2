#include "audio/dsp/fft_resampler.hpp"

#include <kiss_fft.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/dsp/window.hpp"

namespace velno::audio::dsp {

namespace {

struct KissFree {
  void operator()(kiss_fft_state* cfg) const { kiss_fft_free(cfg); }
};
using KissConfig = std::unique_ptr<kiss_fft_state, KissFree>;

// Taps per unit of the factor: the window's main lobe then spans 8 × factor / taps of the output
// Nyquist (about 6 %), which keeps the transition band below it.
constexpr std::size_t kTapsPerFactor = 128;

bool is_5_smooth(std::size_t n) {
  for (const std::size_t p : {2U, 3U, 5U}) {
    while (n % p == 0) n /= p;
  }
  return n == 1;
}

// The smallest multiple of `factor` that is at least `at_least` and whose cofactor has no prime
// above 5, so that kiss_fft runs only its fast radices beyond the factor's own primes.
std::size_t transform_size(std::size_t factor, std::size_t at_least) {
  std::size_t m = (at_least + factor - 1) / factor;
  while (!is_5_smooth(m)) ++m;
  return m * factor;
}

// Cutoff as a fraction of the output Nyquist frequency: 0.95, brought down as far as needed for
// the window's main lobe to end below the output Nyquist (no aliasing from the transition band).
double relative_cutoff(std::uint32_t factor, std::size_t taps) {
  constexpr double kCutoff = 0.95;
  const double transition = 8.0 * static_cast<double>(factor) / static_cast<double>(taps);
  return std::min(kCutoff, 1.0 - transition);
}

}  // namespace

// Each chunk's two sub-chunks travel in one complex transform of size N (a multiple of k): the
// first as the real part at frame offset `lead`, the second as the imaginary part at `lead` +
// (sub_chunk mod k). The offsets put every filtered frame that becomes an output at a frame
// position that is a multiple of k, for both sub-chunks. Folding the filtered spectrum into N / k
// bins is then an exact decimation, so the inverse runs at the output rate, and the overlap-add
// happens there too.
struct FftResampler::State {
  std::uint32_t factor = 1;     // k
  std::size_t chunk = 0;        //
  std::size_t sub_chunk = 0;    // chunk / 2
  std::size_t second_skew = 0;  // sub_chunk mod k
  std::size_t fft_size = 0;     // N
  std::size_t out_size = 0;     // N / k
  std::size_t taps = 0;         // odd: a whole-frame delay of (taps - 1) / 2
  std::size_t delay = 0;
  KissConfig forward;
  KissConfig inverse;
  std::vector<kiss_fft_cpx> filter;  // the filter's spectrum, scaled by 1 / N
  std::vector<kiss_fft_cpx> frame;
  std::vector<kiss_fft_cpx> spectrum;
  std::vector<kiss_fft_cpx> folded;
  std::vector<kiss_fft_cpx> decimated;
  std::vector<float> pending_sum;  // filtered outputs from next_output on, still receiving overlap
  std::vector<float> output;
  std::uint64_t chunk_start = 0;  // input frame index of the current chunk
  std::uint64_t next_output = 0;  // output j is the filtered frame delay + j × k
};

DspResult<FftResampler> FftResampler::create(std::uint32_t input_rate, std::uint32_t output_rate,
                                             std::size_t chunk_frames) {
  if (input_rate == 0 || output_rate == 0) {
    return tl::unexpected{"sample rates must be positive (input " + std::to_string(input_rate) + " Hz, output " +
                          std::to_string(output_rate) + " Hz)"};
  }
  if (input_rate % output_rate != 0) {
    return tl::unexpected{"input rate " + std::to_string(input_rate) + " Hz is not a whole multiple of output rate " +
                          std::to_string(output_rate) + " Hz"};
  }
  if (chunk_frames == 0 || chunk_frames % 2 != 0) {
    return tl::unexpected{"chunk size must be a positive multiple of 2, got " + std::to_string(chunk_frames)};
  }

  auto s = std::make_unique<State>();
  s->factor = input_rate / output_rate;
  const std::size_t k = s->factor;
  s->chunk = chunk_frames;
  s->sub_chunk = chunk_frames / 2;
  s->second_skew = s->sub_chunk % k;
  // Room for the largest lead (k - 1), the skew (k - 1), a sub-chunk and its filter tail.
  const std::size_t offsets = 2 * (k - 1);
  s->fft_size = transform_size(k, s->sub_chunk + offsets + kTapsPerFactor * k);
  s->out_size = s->fft_size / k;
  s->taps = s->fft_size - s->sub_chunk - offsets + 1;
  if (s->taps % 2 == 0) --s->taps;
  s->delay = (s->taps - 1) / 2;

  const int n_fwd = static_cast<int>(s->fft_size);
  const int n_inv = static_cast<int>(s->out_size);
  s->forward.reset(kiss_fft_alloc(n_fwd, 0, nullptr, nullptr));
  s->inverse.reset(kiss_fft_alloc(n_inv, 1, nullptr, nullptr));
  if (!s->forward || !s->inverse) return tl::unexpected{std::string{"kiss_fft_alloc failed"}};

  // Windowed-sinc lowpass, linear phase, scaled to a DC gain of exactly 1.
  const double fc = relative_cutoff(s->factor, s->taps) / static_cast<double>(k);
  std::vector<double> taps(s->taps);
  double sum = 0.0;
  for (std::size_t n = 0; n < s->taps; ++n) {
    const double d = static_cast<double>(n) - static_cast<double>(s->delay);
    const double window = blackman_harris(static_cast<double>(n) / static_cast<double>(s->taps - 1));
    taps[n] = fc * normalized_sinc(fc * d) * window;
    sum += taps[n];
  }
  const kiss_fft_cpx zero{0.0F, 0.0F};
  s->frame.assign(s->fft_size, zero);
  s->spectrum.assign(s->fft_size, zero);
  s->filter.assign(s->fft_size, zero);
  s->folded.assign(s->out_size, zero);
  s->decimated.assign(s->out_size, zero);
  // kiss_fft's inverse is unscaled: fold 1 / N into the filter.
  const double scale = 1.0 / (sum * static_cast<double>(s->fft_size));
  for (std::size_t n = 0; n < s->taps; ++n) s->frame[n].r = static_cast<float>(taps[n] * scale);
  kiss_fft(s->forward.get(), s->frame.data(), s->filter.data());

  s->pending_sum.assign((s->chunk + s->taps) / k + 4, 0.0F);
  s->output.resize(s->chunk / k + 2);
  return FftResampler{std::move(s)};
}

FftResampler::FftResampler(std::unique_ptr<State> state) : state_{std::move(state)} {}
FftResampler::FftResampler(FftResampler&&) noexcept = default;
FftResampler& FftResampler::operator=(FftResampler&&) noexcept = default;
FftResampler::~FftResampler() = default;

std::size_t FftResampler::input_frames() const { return state_->chunk; }
std::size_t FftResampler::max_output_frames() const { return state_->output.size(); }
std::uint32_t FftResampler::factor() const { return state_->factor; }
std::size_t FftResampler::filter_taps() const { return state_->taps; }

DspResult<std::span<const float>> FftResampler::process(std::span<const float> chunk) {
  State& s = *state_;
  if (chunk.size() != s.chunk) {
    return tl::unexpected{"expected " + std::to_string(s.chunk) + " input frames, got " + std::to_string(chunk.size())};
  }
  const std::uint64_t k = s.factor;
  const std::size_t half = s.sub_chunk;
  const auto start = static_cast<std::int64_t>(s.chunk_start);
  const auto delay = static_cast<std::int64_t>(s.delay);
  const auto kk = static_cast<std::int64_t>(k);
  // lead ≡ start - delay (mod k): frame position p of the first sub-chunk holds input frame
  // start + p - lead, and p ≡ 0 (mod k) ⇔ that frame is delay + j × k for some j.
  const auto lead = static_cast<std::size_t>(((start - delay) % kk + kk) % kk);
  const std::size_t lead_b = lead + s.second_skew;

  kiss_fft_cpx* frame = s.frame.data();
  std::memset(static_cast<void*>(frame), 0, s.fft_size * sizeof(kiss_fft_cpx));
  for (std::size_t n = 0; n < half; ++n) frame[lead + n].r = chunk[n];
  for (std::size_t n = 0; n < half; ++n) frame[lead_b + n].i = chunk[half + n];
  kiss_fft(s.forward.get(), frame, s.spectrum.data());

  // Filter and fold: bin m of the decimated spectrum is the sum of bins m + r × N/k.
  const kiss_fft_cpx* spectrum = s.spectrum.data();
  const kiss_fft_cpx* filter = s.filter.data();
  kiss_fft_cpx* folded = s.folded.data();
  std::memset(static_cast<void*>(folded), 0, s.out_size * sizeof(kiss_fft_cpx));
  for (std::size_t base = 0; base < s.fft_size; base += s.out_size) {
    for (std::size_t m = 0; m < s.out_size; ++m) {
      const kiss_fft_cpx z = spectrum[base + m];
      const kiss_fft_cpx h = filter[base + m];
      folded[m].r += z.r * h.r - z.i * h.i;
      folded[m].i += z.r * h.i + z.i * h.r;
    }
  }
  kiss_fft(s.inverse.get(), folded, s.decimated.data());

  // Overlap-add at the output rate. Decimated sample q is frame position q × k; the first
  // sub-chunk's result covers positions [lead, lead + half + taps - 1), the second's the same
  // span from lead_b. Output j is pending_sum[j - next_output].
  const kiss_fft_cpx* decimated = s.decimated.data();
  const auto next = static_cast<std::int64_t>(s.next_output);
  const std::size_t span = half + s.taps - 1;
  const auto add = [&](std::size_t frame_lead, std::int64_t first_frame, bool imaginary) {
    const std::size_t q_begin = (frame_lead + k - 1) / k;
    const std::size_t q_end = (frame_lead + span - 1) / k + 1;
    for (std::size_t q = q_begin; q < q_end; ++q) {
      const std::int64_t filtered = first_frame + static_cast<std::int64_t>(q * k - frame_lead);
      const std::int64_t slot = (filtered - delay) / kk - next;
      if (filtered < delay || slot < 0) continue;  // before output 0: the filter's leading delay
      s.pending_sum[static_cast<std::size_t>(slot)] += imaginary ? decimated[q].i : decimated[q].r;
    }
  };
  add(lead, start, false);
  add(lead_b, start + static_cast<std::int64_t>(half), true);

  // Outputs whose filtered frame lies in this chunk are complete: later chunks cannot reach back.
  const std::uint64_t chunk_end = s.chunk_start + s.chunk;
  std::size_t produced = 0;
  while (s.delay + s.next_output * k < chunk_end && produced < s.output.size()) {
    s.output[produced] = s.pending_sum[produced];
    ++produced;
    ++s.next_output;
  }
  std::memmove(s.pending_sum.data(), s.pending_sum.data() + produced,
               (s.pending_sum.size() - produced) * sizeof(float));
  std::fill(s.pending_sum.end() - static_cast<std::ptrdiff_t>(produced), s.pending_sum.end(), 0.0F);
  s.chunk_start = chunk_end;
  return std::span<const float>{s.output.data(), produced};
}

}  // namespace velno::audio::dsp
