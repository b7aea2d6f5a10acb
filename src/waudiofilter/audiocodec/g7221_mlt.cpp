#include "g7221_mlt.h"

namespace audio_filter::g7221 {

namespace {

constexpr int N = kFrameSize;
constexpr int kHalf = N / 2;
constexpr int kCosPeriod = 8 * N;

// The sine window over 640 samples is symmetric: w(639 - n) == w(n).
inline int16_t Window(int n) { return n < N ? kWindow[n] : kWindow[2 * N - 1 - n]; }

}  // namespace

void Dct4(BasicOps& op, const int16_t* in, int32_t* out) {
    for (int k = 0; k < N; ++k) {
        const int step = 2 * (2 * k + 1);
        int angle = 2 * k + 1;  // (2n + 1)(2k + 1) for n = 0
        int32_t acc = 0;
        for (int n = 0; n < N; ++n) {
            acc = op.L_add(acc, op.L_shr(op.L_mult0(in[n], kCos[angle]), 9));
            angle += step;
            if (angle >= kCosPeriod) angle -= kCosPeriod;
        }
        out[k] = acc;
    }
}

int Analyse(BasicOps& op, int16_t* history, const int16_t* in, int16_t* coefs, int32_t* work) {
    // Window the 640 samples (history, then the new frame) and fold them to
    // 320: with the quarters a, b, c, d the folded block is (-c_r - d, a - b_r).
    auto sample = [&](int n) { return op.mult_r(n < N ? history[n] : in[n - N], Window(n)); };
    int32_t maxAbs = 0;
    for (int n = 0; n < kHalf; ++n) {
        work[n] = op.L_sub(op.L_deposit(op.negate(sample(3 * kHalf - 1 - n))), sample(3 * kHalf + n));
        work[kHalf + n] = op.L_sub(op.L_deposit(sample(n)), sample(N - 1 - n));
    }
    for (int n = 0; n < N; ++n) {
        int32_t a = op.L_abs(work[n]);
        if (a > maxAbs) maxAbs = a;
    }
    for (int n = 0; n < N; ++n) history[n] = in[n];
    if (maxAbs == 0) {
        for (int k = 0; k < N; ++k) coefs[k] = 0;
        return 0;
    }
    // Bring the folded block to [2^14, 2^15) before the transform.
    const int16_t inShift = static_cast<int16_t>(BasicOps::norm_l(maxAbs) - 16);
    int16_t* folded = coefs;  // the output doubles as the transform's input
    for (int n = 0; n < N; ++n) folded[n] = op.extract_l(op.L_shl(work[n], inShift));
    Dct4(op, folded, work);
    // Coefficient scale: DCT-IV / 160, every odd coefficient negated, so that
    // the decoder's DCT-IV gives the folded block back (the scale and signs
    // every decoder of the codec expects). Here: times 0.8, the rest in the shift.
    maxAbs = 0;
    for (int k = 0; k < N; ++k) {
        work[k] = op.Mpy_32_16(work[k], 26214);
        int32_t a = op.L_abs(work[k]);
        if (a > maxAbs) maxAbs = a;
    }
    if (maxAbs == 0) {
        for (int k = 0; k < N; ++k) coefs[k] = 0;
        return 0;
    }
    const int16_t outShift = static_cast<int16_t>(16 - BasicOps::norm_l(maxAbs));
    for (int k = 0; k < N; ++k) {
        const int16_t c = op.saturate(op.L_shr_r(work[k], outShift));
        coefs[k] = (k & 1) ? op.negate(c) : c;
    }
    return 13 + inShift - outShift;
}

void Synthesise(BasicOps& op, const int16_t* coefs, int shift, int16_t* overlap, int16_t* out, int32_t* work,
                int16_t* folded) {
    // The DCT-IV gives the folded block back; it is kept at half scale (the
    // full-scale folded block needs 17 bits), and doubled at the output.
    for (int k = 0; k < N; ++k) folded[k] = (k & 1) ? op.negate(coefs[k]) : coefs[k];
    Dct4(op, folded, work);
    const int16_t toHalf = static_cast<int16_t>(shift + 7);
    for (int n = 0; n < N; ++n) folded[n] = op.saturate(op.L_shr_r(work[n], toHalf));
    // Unfold: the current frame's first half is (a - b_r, -(a - b_r)_r), the
    // previous frame's second half (-(u1)_r, -u1) with u1 its first 160 values.
    for (int m = 0; m < N; ++m) {
        int16_t cur = m < kHalf ? folded[kHalf + m] : op.negate(folded[3 * kHalf - 1 - m]);
        int16_t prev = m < kHalf ? op.negate(overlap[kHalf - 1 - m]) : op.negate(overlap[m - kHalf]);
        int32_t acc = op.L_mac(op.L_mult(Window(m), cur), Window(N + m), prev);
        out[m] = static_cast<int16_t>(op.round_fx(op.L_shl(acc, 1)) & 0xFFFC);
    }
    for (int n = 0; n < kHalf; ++n) overlap[n] = folded[n];
}

}  // namespace audio_filter::g7221
