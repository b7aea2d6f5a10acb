// G.722.1 codec: sizes and refusals, round trips at the four bit rates, level
// and quality, golden frames that every build must reproduce bit for bit, and
// malformed coded frames.
#include "waudiofilter/g7221.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "../audiocodec/g7221_mlt.h"
#include "testing/allocationcounter.h"
#include "testing/audiosignals.h"

namespace {

using testing_support::Pcm;

constexpr int kRates[] = {8000, 12000, 24000, 32000};
constexpr int kDelay = 320;  // the decoder's output lags the input by one frame

struct EncDeleter {
    void operator()(G7221EncState* s) const { G7221_EncFree(s); }
};
struct DecDeleter {
    void operator()(G7221DecState* s) const { G7221_DecFree(s); }
};
using Enc = std::unique_ptr<G7221EncState, EncDeleter>;
using Dec = std::unique_ptr<G7221DecState, DecDeleter>;

// Codes whole frames of `in`; coded frames back to back.
std::vector<uint8_t> EncodeAll(int rate, const Pcm& in) {
    Enc enc(G7221_EncCreate(rate));
    std::vector<uint8_t> coded;
    uint8_t frame[160];
    for (size_t at = 0; at + kG7221FrameSamples <= in.size(); at += kG7221FrameSamples) {
        const int n = G7221_Encode(enc.get(), &in[at], kG7221FrameBytes, frame);
        EXPECT_EQ(n, rate / 400);
        coded.insert(coded.end(), frame, frame + n);
    }
    return coded;
}

Pcm DecodeAll(int rate, const std::vector<uint8_t>& coded) {
    Dec dec(G7221_DecCreate(rate));
    const size_t bytes = static_cast<size_t>(rate / 400);
    Pcm out;
    int16_t frame[kG7221FrameSamples];
    for (size_t at = 0; at + bytes <= coded.size(); at += bytes) {
        EXPECT_EQ(G7221_Decode(dec.get(), &coded[at], static_cast<int>(bytes), frame), kG7221FrameBytes);
        out.insert(out.end(), frame, frame + kG7221FrameSamples);
    }
    return out;
}

Pcm RoundTrip(int rate, const Pcm& in) { return DecodeAll(rate, EncodeAll(rate, in)); }

TEST(G7221, CodedSizePerRate) {
    const Pcm in = testing_support::SpeechLike(20);
    const struct {
        int rate;
        int bytes;
    } cases[] = {{8000, 20}, {12000, 30}, {24000, 60}, {32000, 80}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        Enc enc(G7221_EncCreate(c.rate));
        Dec dec(G7221_DecCreate(c.rate));
        ASSERT_TRUE(enc && dec);
        uint8_t coded[200];
        int16_t out[kG7221FrameSamples];
        EXPECT_EQ(G7221_Encode(enc.get(), in.data(), 640, coded), c.bytes);
        EXPECT_EQ(G7221_Encode(enc.get(), in.data(), 638, coded), 0);
        EXPECT_EQ(G7221_Encode(enc.get(), in.data(), 642, coded), 0);
        EXPECT_EQ(G7221_Encode(nullptr, in.data(), 640, coded), 0);
        EXPECT_EQ(G7221_Decode(dec.get(), coded, c.bytes, out), 640);
        EXPECT_EQ(G7221_Decode(dec.get(), coded, c.bytes - 1, out), 0);
        EXPECT_EQ(G7221_Decode(dec.get(), coded, c.bytes + 1, out), 0);
        EXPECT_EQ(G7221_Decode(nullptr, coded, c.bytes, out), 0);
    }
}

TEST(G7221, DecoderAtHigherRateRefusesSmallerFrames) {
    Dec dec(G7221_DecCreate(32000));
    uint8_t coded[80] = {};
    int16_t out[kG7221FrameSamples];
    EXPECT_EQ(G7221_Decode(dec.get(), coded, 60, out), 0);
    EXPECT_EQ(G7221_Decode(dec.get(), coded, 80, out), 640);
}

TEST(G7221, BitRatesOutsideTheCodecsRangeGiveNoState) {
    // 8400 bit/s would give frames of 168 bits, not whole words.
    for (int rate : {0, -24000, 7999, 8400, 64001, 64800}) {
        EXPECT_EQ(G7221_EncCreate(rate), nullptr) << rate;
        EXPECT_EQ(G7221_DecCreate(rate), nullptr) << rate;
    }
}

TEST(G7221, DecodedSamplesAreMultiplesOfFour) {
    const Pcm in = testing_support::SpeechLike(600);
    for (int rate : kRates) {
        const Pcm out = RoundTrip(rate, in);
        ASSERT_EQ(out.size(), in.size() / 320 * 320);
        int loud = 0;
        for (int16_t s : out) {
            ASSERT_EQ(s & 3, 0) << rate;
            if (s > 256 || s < -256) ++loud;
        }
        EXPECT_GT(loud, 100) << "the output carries the signal";
    }
}

TEST(G7221, TransformHistoryCarriesOverFromFrameToFrame) {
    const Pcm tone = testing_support::Tone(440, -10, 40);
    const int16_t* a = tone.data();
    const int16_t* b = tone.data() + kG7221FrameSamples;
    const Pcm silence(kG7221FrameSamples, 0);
    for (int rate : kRates) {
        SCOPED_TRACE(rate);
        uint8_t afterA[80], fresh[80], afterSilence[80], scratch[80];
        Enc one(G7221_EncCreate(rate)), two(G7221_EncCreate(rate)), three(G7221_EncCreate(rate));
        const int n = G7221_Encode(one.get(), a, 640, scratch);
        ASSERT_EQ(G7221_Encode(one.get(), b, 640, afterA), n);
        ASSERT_EQ(G7221_Encode(two.get(), b, 640, fresh), n);
        EXPECT_NE(std::vector<uint8_t>(afterA, afterA + n), std::vector<uint8_t>(fresh, fresh + n));
        // A fresh state starts from silence.
        ASSERT_EQ(G7221_Encode(three.get(), silence.data(), 640, scratch), n);
        ASSERT_EQ(G7221_Encode(three.get(), b, 640, afterSilence), n);
        EXPECT_EQ(std::vector<uint8_t>(afterSilence, afterSilence + n), std::vector<uint8_t>(fresh, fresh + n));
    }
}

TEST(G7221, TransformAloneReconstructsTheInput) {
    // Without quantisation the lapped transform and its inverse give the input
    // back one frame later, to within the cleared low bits and rounding.
    using namespace audio_filter::g7221;
    Pcm in = testing_support::SpeechLike(400);
    const Pcm tone = testing_support::Tone(3000, -1, 400);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(in[i] / 2 + tone[i] / 2);
    BasicOps op;
    int16_t history[320] = {}, overlap[160] = {}, coefs[320], folded[320];
    int32_t work[320];
    Pcm out(in.size());
    for (size_t at = 0; at < in.size(); at += 320) {
        const int shift = Analyse(op, history, &in[at], coefs, work);
        Synthesise(op, coefs, shift, overlap, &out[at], work, folded);
    }
    int worst = 0;
    for (size_t i = kDelay; i < in.size(); ++i) worst = std::max(worst, std::abs(out[i] - in[i - kDelay]));
    EXPECT_LE(worst, 8);
    EXPECT_FALSE(op.overflow);
}

TEST(G7221, OutputFollowsTheInputByOneFrame) {
    const Pcm in = testing_support::SpeechLike(1000);
    const Pcm out = RoundTrip(24000, in);
    const auto delay = testing_support::FindDelay(in, out, 400);
    EXPECT_EQ(delay.lag, kDelay);
    EXPECT_FALSE(delay.inverted);
    EXPECT_GT(delay.correlation, 0.9);
}

TEST(G7221, ToneLevelSurvivesTheRoundTrip) {
    for (int rate : kRates) {
        for (double level : {-6.0, -20.0, -40.0}) {
            SCOPED_TRACE(testing::Message() << rate << " bit/s, " << level << " dBFS");
            const Pcm in = testing_support::Tone(1000, level, 1000);
            const Pcm out = RoundTrip(rate, in);
            // Leave out the first frames (the transform starts from silence).
            const double measured = testing_support::ToneLevelDbfs(out.data() + 4 * 320, 40 * 320, 1000);
            EXPECT_NEAR(measured, level, 0.5);
        }
    }
}

TEST(G7221, SpeechQualityRisesWithTheBitRate) {
    const Pcm in = testing_support::SpeechLike(4000);
    double previous = -100;
    for (int rate : kRates) {
        const Pcm out = RoundTrip(rate, in);
        const double seg = testing_support::SegmentalSnr(in, out, kDelay);
        SCOPED_TRACE(testing::Message() << rate << " bit/s: segmental SNR " << seg << " dB");
        if (rate <= 24000) {
            EXPECT_GT(seg, previous + 0.5);
        } else {
            // 24000 bit/s already codes every audible region in the finest
            // category the categorisations reach; 32000 must not be worse.
            EXPECT_GE(seg, previous - 0.05);
        }
        if (rate >= 24000) {
            EXPECT_GE(seg, 8.0);
        }
        previous = seg;
    }
}

TEST(G7221, SpokenSentenceRoundTrip) {
    std::string why;
    const Pcm in = testing_support::EspeakSentence("The quick brown fox jumps over the lazy dog.", &why);
    if (in.empty()) GTEST_SKIP() << "no spoken sentence: " << why;
    const Pcm low = RoundTrip(8000, in), high = RoundTrip(24000, in);
    const double segLow = testing_support::SegmentalSnr(in, low, kDelay);
    const double segHigh = testing_support::SegmentalSnr(in, high, kDelay);
    EXPECT_GT(segHigh, segLow + 3) << segLow << " " << segHigh;
    EXPECT_GE(segHigh, 8.0);
    EXPECT_NEAR(testing_support::RmsDbfs(high), testing_support::RmsDbfs(in), 1.0);
}

// Coded frames of random bytes, all zeros and all ones decode to samples
// without a sanitizer report, and leave the decoder sound: the frames after
// them decode as they would have without them.
TEST(G7221, MalformedFramesDecodeSafely) {
    const Pcm speech = testing_support::SpeechLike(200);
    std::mt19937 random(7);
    for (int rate : kRates) {
        const std::vector<uint8_t> valid = EncodeAll(rate, speech);
        const size_t bytes = static_cast<size_t>(rate / 400);
        const Pcm reference = DecodeAll(rate, valid);
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(testing::Message() << rate << " bit/s, kind " << kind);
            for (int trial = 0; trial < (kind == 2 ? 50 : 1); ++trial) {
                std::vector<uint8_t> bad(bytes, kind == 0 ? 0x00 : 0xFF);
                if (kind == 2)
                    for (auto& b : bad) b = static_cast<uint8_t>(random());
                Dec dec(G7221_DecCreate(rate));
                int16_t out[kG7221FrameSamples];
                ASSERT_EQ(G7221_Decode(dec.get(), bad.data(), static_cast<int>(bytes), out), 640);
                for (int16_t s : out) ASSERT_EQ(s & 3, 0);
                // Valid frames 0 and 1 after it: frame 1 comes out as without the bad frame.
                ASSERT_EQ(G7221_Decode(dec.get(), &valid[0], static_cast<int>(bytes), out), 640);
                ASSERT_EQ(G7221_Decode(dec.get(), &valid[bytes], static_cast<int>(bytes), out), 640);
                ASSERT_EQ(Pcm(out, out + kG7221FrameSamples),
                          Pcm(reference.begin() + kG7221FrameSamples, reference.begin() + 2 * kG7221FrameSamples));
            }
        }
    }
}

// A frame the decoder finds damaged (here all zeros: its unused bits are not
// ones) repeats the last good frame's coefficients once; a second one in a
// row gives silence once the overlap has faded.
TEST(G7221, ADamagedFrameRepeatsTheLastGoodOneOnce) {
    const Pcm in = testing_support::Tone(1000, -20, 400);
    for (int rate : kRates) {
        SCOPED_TRACE(rate);
        const size_t bytes = static_cast<size_t>(rate / 400);
        std::vector<uint8_t> coded = EncodeAll(rate, in);
        coded.resize(15 * bytes);
        coded.insert(coded.end(), 3 * bytes, 0);
        const Pcm out = DecodeAll(rate, coded);
        ASSERT_EQ(out.size(), 18u * kG7221FrameSamples);
        // Frame 15, the first damaged one, goes on with the tone.
        EXPECT_NEAR(testing_support::ToneLevelDbfs(&out[15 * kG7221FrameSamples], kG7221FrameSamples, 1000), -20, 1.5);
        // Frame 17 has nothing left to overlap.
        for (size_t i = 17 * kG7221FrameSamples; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
    }
}

// The noise fill starts its random generator afresh with every frame: a
// frame decoded twice in a row comes out the same, whatever came before.
TEST(G7221, NoiseFillDoesNotDependOnEarlierFrames) {
    const Pcm in = testing_support::SpeechLike(400);
    for (int rate : kRates) {
        SCOPED_TRACE(rate);
        const size_t bytes = static_cast<size_t>(rate / 400);
        const std::vector<uint8_t> coded = EncodeAll(rate, in);
        const std::vector<uint8_t> x(coded.begin() + 10 * bytes, coded.begin() + 11 * bytes);
        std::vector<uint8_t> twice = x, afterOthers(coded.begin(), coded.begin() + 6 * bytes);
        twice.insert(twice.end(), x.begin(), x.end());
        afterOthers.insert(afterOthers.end(), twice.begin(), twice.end());
        const Pcm a = DecodeAll(rate, twice), b = DecodeAll(rate, afterOthers);
        ASSERT_EQ(b.size(), 8u * kG7221FrameSamples);
        EXPECT_EQ(Pcm(a.begin() + kG7221FrameSamples, a.end()), Pcm(b.end() - kG7221FrameSamples, b.end()));
        EXPECT_GT(testing_support::RmsDbfs(a.data() + kG7221FrameSamples, kG7221FrameSamples), -60);
    }
}

TEST(G7221, FullScaleInputDoesNotBreakTheCodec) {
    // Square waves and clipped noise at full scale: the arithmetic saturates
    // and the output keeps the signal's level.
    Pcm square(16000), clipped(16000);
    std::mt19937 random(3);
    for (size_t i = 0; i < square.size(); ++i) {
        square[i] = ((i / 20) & 1) ? 32767 : -32768;
        clipped[i] = (random() & 1) ? 32767 : -32768;
    }
    for (int rate : kRates) {
        SCOPED_TRACE(rate);
        // At 8000 and 12000 bit/s most regions of so dense a spectrum are
        // coarse or noise filled at 0.7 of their rms: the level drops by up to
        // 5 dB there, never to silence or a wrapped-around roar.
        const double margin = rate <= 12000 ? 6.0 : 3.0;
        const Pcm out = RoundTrip(rate, square);
        EXPECT_NEAR(testing_support::RmsDbfs(out.data() + 640, out.size() - 640),
                    testing_support::RmsDbfs(square), margin);
        // Full-scale white noise: only its part below 7 kHz comes through, about
        // 7/8 of its power, with the codec's noise; no wrap-around to a loud
        // or silent output.
        const Pcm noisy = RoundTrip(rate, clipped);
        EXPECT_NEAR(testing_support::RmsDbfs(noisy.data() + 640, noisy.size() - 640),
                    testing_support::RmsDbfs(clipped), margin + 1.0);
    }
}

TEST(G7221, CodingAFrameAllocatesNothing) {
    const Pcm in = testing_support::SpeechLike(400);
    Enc enc(G7221_EncCreate(24000));
    Dec dec(G7221_DecCreate(24000));
    uint8_t coded[60];
    int16_t out[kG7221FrameSamples];
    const long before = testing_support::HeapAllocations();
    for (size_t at = 0; at + 320 <= in.size(); at += 320) {
        ASSERT_EQ(G7221_Encode(enc.get(), &in[at], 640, coded), 60);
        ASSERT_EQ(G7221_Decode(dec.get(), coded, 60, out), 640);
    }
    EXPECT_EQ(testing_support::HeapAllocations(), before);
}

TEST(G7221, StatesOnDifferentThreadsAtOnceMatchOneThread) {
    const Pcm in = testing_support::SpeechLike(1000);
    std::vector<Pcm> results(4);
    const Pcm expected = RoundTrip(32000, in);
    {
        std::vector<std::thread> threads;
        for (auto& r : results) threads.emplace_back([&in, &r] { r = RoundTrip(32000, in); });
        for (auto& t : threads) t.join();
    }
    for (const auto& r : results) EXPECT_EQ(r, expected);
}

// Golden frames: a fixed input (a tone, then speech-like sound), its coded
// frames and decoded samples at every rate, stored once in
// data/g7221_golden.bin. Every build, with or without sanitizers, must
// reproduce them byte for byte. To store them anew after a deliberate change
// of the codec, run this test with KORVANA_G7221_WRITE_GOLDEN=1.
//
// File layout, little-endian: "G7221GLD", u32 frame count F, F * 320 input
// samples (i16), then for each of the four rates: u32 rate, u32 bytes per
// frame B, F * B coded bytes, F * 320 decoded samples (i16).
constexpr int kGoldenFrames = 6;

std::filesystem::path GoldenPath() {
    return std::filesystem::path(KORVANA_G7221_DATA_DIR) / "g7221_golden.bin";
}

Pcm GoldenInput() {
    const Pcm tone = testing_support::Tone(1000, -12, 60);
    const Pcm speech = testing_support::SpeechLike(300, 16000, 3);
    Pcm in(tone.begin(), tone.end());
    // the speech-like part from where its first syllable is under way
    in.insert(in.end(), speech.begin() + 1600, speech.begin() + 1600 + 3 * 320);
    for (size_t i = 0; i < 3 * 320; ++i) in[i] = static_cast<int16_t>(in[i] + speech[800 + i] / 4);
    return in;
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutPcm(std::vector<uint8_t>& out, const Pcm& pcm) {
    for (int16_t s : pcm) {
        out.push_back(static_cast<uint8_t>(s & 0xFF));
        out.push_back(static_cast<uint8_t>((static_cast<uint16_t>(s) >> 8) & 0xFF));
    }
}

class Reader {
public:
    explicit Reader(std::vector<uint8_t> data) : data_(std::move(data)) {}
    bool Take(size_t n, const uint8_t** p) {
        if (data_.size() - pos_ < n) return false;
        *p = &data_[pos_];
        pos_ += n;
        return true;
    }
    bool U32(uint32_t* v) {
        const uint8_t* p;
        if (!Take(4, &p)) return false;
        *v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
        return true;
    }
    bool Samples(size_t n, Pcm* out) {
        const uint8_t* p;
        if (!Take(2 * n, &p)) return false;
        out->resize(n);
        for (size_t i = 0; i < n; ++i) (*out)[i] = static_cast<int16_t>(p[2 * i] | (p[2 * i + 1] << 8));
        return true;
    }
    bool AtEnd() const { return pos_ == data_.size(); }

private:
    std::vector<uint8_t> data_;
    size_t pos_ = 0;
};

TEST(G7221, GoldenFramesAreReproducedBitForBit) {
    if (std::getenv("KORVANA_G7221_WRITE_GOLDEN")) {
        const Pcm in = GoldenInput();
        ASSERT_EQ(in.size(), static_cast<size_t>(kGoldenFrames * 320));
        std::vector<uint8_t> file = {'G', '7', '2', '2', '1', 'G', 'L', 'D'};
        Put32(file, kGoldenFrames);
        PutPcm(file, in);
        for (int rate : kRates) {
            Put32(file, static_cast<uint32_t>(rate));
            Put32(file, static_cast<uint32_t>(rate / 400));
            const auto coded = EncodeAll(rate, in);
            file.insert(file.end(), coded.begin(), coded.end());
            PutPcm(file, DecodeAll(rate, coded));
        }
        std::ofstream(GoldenPath(), std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                            static_cast<std::streamsize>(file.size()));
        GTEST_SKIP() << "stored " << GoldenPath();
    }
    std::ifstream f(GoldenPath(), std::ios::binary);
    ASSERT_TRUE(f) << "missing " << GoldenPath();
    Reader r(std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()));
    const uint8_t* magic;
    uint32_t frames = 0;
    ASSERT_TRUE(r.Take(8, &magic) && std::string(reinterpret_cast<const char*>(magic), 8) == "G7221GLD");
    ASSERT_TRUE(r.U32(&frames) && frames == kGoldenFrames);
    Pcm in;
    ASSERT_TRUE(r.Samples(frames * 320, &in));
    for (int rate : kRates) {
        SCOPED_TRACE(rate);
        uint32_t storedRate = 0, bytes = 0;
        ASSERT_TRUE(r.U32(&storedRate) && r.U32(&bytes));
        ASSERT_EQ(storedRate, static_cast<uint32_t>(rate));
        ASSERT_EQ(bytes, static_cast<uint32_t>(rate / 400));
        const uint8_t* coded;
        ASSERT_TRUE(r.Take(frames * bytes, &coded));
        Pcm decoded;
        ASSERT_TRUE(r.Samples(frames * 320, &decoded));
        EXPECT_EQ(EncodeAll(rate, in), std::vector<uint8_t>(coded, coded + frames * bytes));
        // The decoder on its own, from the stored frames.
        EXPECT_EQ(DecodeAll(rate, std::vector<uint8_t>(coded, coded + frames * bytes)), decoded);
    }
    EXPECT_TRUE(r.AtEnd());
}

}  // namespace
