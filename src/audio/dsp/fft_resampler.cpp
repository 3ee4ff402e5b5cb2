#include "audio/dsp/fft_resampler.hpp"

#include <kiss_fft.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "audio/dsp/window.hpp"

namespace velno::audio::dsp {

namespace {

struct KissFree {
  void operator()(kiss_fft_state* cfg) const { kiss_fft_free(cfg); }
};
using KissConfig = std::unique_ptr<kiss_fft_state, KissFree>;

// Cutoff as a fraction of the output Nyquist frequency. For large factors the filter's
// transition band would reach past the output Nyquist (and alias), so the cutoff comes down
// until the main lobe of the window ends below it.
double relative_cutoff(std::uint32_t factor, std::size_t taps) {
  constexpr double kCutoff = 0.95;
  const double transition = 8.0 * static_cast<double>(factor) / static_cast<double>(taps);
  return std::min(kCutoff, 1.0 - transition);
}

}  // namespace

struct FftResampler::State {
  std::uint32_t factor = 1;
  std::size_t chunk = 0;
  std::size_t sub_chunk = 0;  // chunk / 2
  std::size_t fft_size = 0;   // 2 × sub_chunk: one sub-chunk and its filter tail
  std::size_t taps = 0;       // sub_chunk + 1, odd: a whole-sample delay of sub_chunk / 2
  KissConfig forward;
  KissConfig inverse;
  std::vector<kiss_fft_cpx> filter;    // the filter's spectrum, scaled by 1 / fft_size
  std::vector<kiss_fft_cpx> time;      // packed sub-chunks, then their filtered forms
  std::vector<kiss_fft_cpx> spectrum;  //
  std::vector<float> tail;             // the second sub-chunk's filter tail, added to the next chunk
  std::vector<float> filtered;         // the chunk's completed filtered frames
  std::vector<float> output;
  std::uint64_t chunk_start = 0;  // input frame index of the current chunk
  std::uint64_t next_pick = 0;    // filtered frame index of the next output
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
  s->chunk = chunk_frames;
  s->sub_chunk = chunk_frames / 2;
  s->fft_size = 2 * s->sub_chunk;
  s->taps = s->sub_chunk + 1;
  const int nfft = static_cast<int>(s->fft_size);
  s->forward.reset(kiss_fft_alloc(nfft, 0, nullptr, nullptr));
  s->inverse.reset(kiss_fft_alloc(nfft, 1, nullptr, nullptr));
  if (!s->forward || !s->inverse) return tl::unexpected{std::string{"kiss_fft_alloc failed"}};

  // Windowed-sinc lowpass, linear phase, scaled to a DC gain of exactly 1.
  const std::size_t center = (s->taps - 1) / 2;
  const double fc = relative_cutoff(s->factor, s->taps) / static_cast<double>(s->factor);
  std::vector<double> taps(s->taps);
  double sum = 0.0;
  for (std::size_t n = 0; n < s->taps; ++n) {
    const double d = static_cast<double>(n) - static_cast<double>(center);
    const double window = blackman_harris(static_cast<double>(n) / static_cast<double>(s->taps - 1));
    taps[n] = fc * normalized_sinc(fc * d) * window;
    sum += taps[n];
  }
  s->time.assign(s->fft_size, kiss_fft_cpx{0.0F, 0.0F});
  s->spectrum.assign(s->fft_size, kiss_fft_cpx{0.0F, 0.0F});
  s->filter.assign(s->fft_size, kiss_fft_cpx{0.0F, 0.0F});
  // kiss_fft's inverse is unscaled: fold 1 / fft_size into the filter.
  const double scale = 1.0 / (sum * static_cast<double>(s->fft_size));
  for (std::size_t n = 0; n < s->taps; ++n) s->time[n].r = static_cast<float>(taps[n] * scale);
  kiss_fft(s->forward.get(), s->time.data(), s->filter.data());

  s->tail.assign(s->sub_chunk, 0.0F);
  s->filtered.assign(s->chunk, 0.0F);
  s->output.resize(s->chunk / s->factor + 2);
  s->next_pick = center;  // output 0 is the filtered frame centred on input frame 0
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
  const std::size_t half = s.sub_chunk;

  // First sub-chunk as the real part, second as the imaginary part, zero-padded: the filter is
  // real, so the two convolutions come back apart in the real and imaginary parts.
  kiss_fft_cpx* time = s.time.data();
  for (std::size_t n = 0; n < half; ++n) {
    time[n].r = chunk[n];
    time[n].i = chunk[half + n];
  }
  for (std::size_t n = half; n < s.fft_size; ++n) time[n] = kiss_fft_cpx{0.0F, 0.0F};
  kiss_fft(s.forward.get(), time, s.spectrum.data());

  kiss_fft_cpx* spectrum = s.spectrum.data();
  const kiss_fft_cpx* filter = s.filter.data();
  for (std::size_t m = 0; m < s.fft_size; ++m) {
    const float re = spectrum[m].r * filter[m].r - spectrum[m].i * filter[m].i;
    const float im = spectrum[m].r * filter[m].i + spectrum[m].i * filter[m].r;
    spectrum[m].r = re;
    spectrum[m].i = im;
  }
  kiss_fft(s.inverse.get(), spectrum, time);

  // Overlap-add: the first sub-chunk's result spans the whole chunk, the second's reaches half
  // a chunk into the next one.
  float* filtered = s.filtered.data();
  float* tail = s.tail.data();
  for (std::size_t n = 0; n < half; ++n) {
    filtered[n] = tail[n] + time[n].r;
    filtered[half + n] = time[half + n].r + time[n].i;
    tail[n] = time[half + n].i;
  }

  std::size_t produced = 0;
  const std::uint64_t chunk_end = s.chunk_start + s.chunk;
  while (s.next_pick < chunk_end && produced < s.output.size()) {
    s.output[produced++] = filtered[s.next_pick - s.chunk_start];
    s.next_pick += s.factor;
  }
  s.chunk_start = chunk_end;
  return std::span<const float>{s.output.data(), produced};
}

}  // namespace velno::audio::dsp
