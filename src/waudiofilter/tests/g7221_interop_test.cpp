// G.722.1 coded frames read by another implementation: FFmpeg's decoder of
// the codec ("siren" in libavcodec). That decoder reads the bit stream as
// bytes, most significant bit first, so each of our 16-bit little-endian
// words is handed to it with its two bytes swapped.
//
// It takes the frame size from the packet's size. It leaves out the codec's
// lower count of available bits above 320 (only 5/8 of the excess counts), so
// it reads frames of more than about 324 bits with other categories than the
// codec's: it decodes 8000, 12000 and 16000 bit/s (160, 240 and 320 bits per
// frame) as the codec does, while speech at 24000 and 32000 bit/s comes out
// of it as noise, many frames refused. The comparison runs at the rates it reads.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testing/audiosignals.h"
#include "waudiofilter/g7221.h"

namespace {

using testing_support::Pcm;

constexpr int kSirenRates[] = {8000, 12000, 16000};
constexpr int kFrame = kG7221FrameSamples;

std::vector<uint8_t> EncodeFrames(int rate, const Pcm& in) {
    G7221EncState* enc = G7221_EncCreate(rate);
    std::vector<uint8_t> coded;
    std::vector<uint8_t> frame(static_cast<size_t>(rate / 400));
    for (size_t at = 0; at + kFrame <= in.size(); at += kFrame) {
        EXPECT_EQ(G7221_Encode(enc, &in[at], kG7221FrameBytes, frame.data()), rate / 400);
        coded.insert(coded.end(), frame.begin(), frame.end());
    }
    G7221_EncFree(enc);
    return coded;
}

Pcm DecodeOurs(int rate, const std::vector<uint8_t>& coded) {
    G7221DecState* dec = G7221_DecCreate(rate);
    const size_t bytes = static_cast<size_t>(rate / 400);
    Pcm out(coded.size() / bytes * kFrame);
    for (size_t f = 0; f < coded.size() / bytes; ++f)
        EXPECT_EQ(G7221_Decode(dec, &coded[f * bytes], static_cast<int>(bytes), &out[f * kFrame]), kG7221FrameBytes);
    G7221_DecFree(dec);
    return out;
}

// A frame from bits written by hand ('0'/'1', first bit first): 16-bit words,
// first bit in the most significant bit, little-endian bytes; bits after the
// given ones are ones.
std::vector<uint8_t> PackBits(const std::string& bits, int bytes) {
    std::vector<uint8_t> frame(static_cast<size_t>(bytes), 0xFF);
    for (size_t i = 0; i < bits.size(); ++i) {
        const size_t word = i / 16, bit = 15 - i % 16;
        uint8_t& byte = frame[2 * word + (bit >= 8 ? 1 : 0)];
        if (bits[i] == '0') byte = static_cast<uint8_t>(byte & ~(1u << (bit % 8)));
    }
    return frame;
}

std::string UnpackBits(const uint8_t* frame, int bytes) {
    std::string bits;
    for (int word = 0; word < bytes / 2; ++word) {
        const unsigned value = frame[2 * word] | (frame[2 * word + 1] << 8);
        for (int bit = 15; bit >= 0; --bit) bits += ((value >> bit) & 1) ? '1' : '0';
    }
    return bits;
}

std::string Repeat(const std::string& part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += part;
    return out;
}

// A silent frame: region 0 at the lowest power it can send (-6, sent as
// -6 + 7), the others at the lowest power of all (-8): a difference of -2,
// then of 0, each region with its own code.
const std::string kSilentEnvelope = std::string("00001") + "111" + "0011" + "100" + "011" + "000" + "010" + "11" +
                                    "11" + "010" + "011" + "11" + "11" + "10";

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Decodes our frames with libavcodec's decoder; `refused` counts the frames
// it gave no samples for.
Pcm DecodeWithLibavcodec(int rate, const std::vector<uint8_t>& coded, int* refused) {
    *refused = 0;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_SIREN);
    if (!codec) {
        ADD_FAILURE() << "libavcodec has no G.722.1 (siren) decoder";
        return {};
    }
    std::unique_ptr<AVCodecContext, CodecContextFree> ctx(avcodec_alloc_context3(codec));
    ctx->sample_rate = 16000;
    av_channel_layout_default(&ctx->ch_layout, 1);
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        ADD_FAILURE() << "cannot open libavcodec's siren decoder";
        return {};
    }
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    const size_t bytes = static_cast<size_t>(rate / 400);
    Pcm out;
    for (size_t at = 0; at + bytes <= coded.size(); at += bytes) {
        if (av_new_packet(packet.get(), static_cast<int>(bytes)) < 0) {
            ADD_FAILURE() << "out of memory";
            return {};
        }
        for (size_t i = 0; i < bytes; i += 2) {  // little-endian words to a most-significant-first byte stream
            packet->data[i] = coded[at + i + 1];
            packet->data[i + 1] = coded[at + i];
        }
        const int sent = avcodec_send_packet(ctx.get(), packet.get());
        av_packet_unref(packet.get());
        int got = 0;
        while (sent >= 0 && avcodec_receive_frame(ctx.get(), frame.get()) >= 0) {
            EXPECT_EQ(frame->format, AV_SAMPLE_FMT_FLT);
            const float* s = reinterpret_cast<const float*>(frame->data[0]);
            for (int i = 0; i < frame->nb_samples; ++i)
                out.push_back(static_cast<int16_t>(std::lround(std::clamp(s[i] * 32768.0f, -32768.0f, 32767.0f))));
            got += frame->nb_samples;
            av_frame_unref(frame.get());
        }
        if (got == 0) {
            ++*refused;
            out.insert(out.end(), kFrame, 0);
        }
    }
    return out;
}

// Frequency of a steady tone from its interpolated zero crossings.
double ToneFrequency(const int16_t* x, size_t n) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < n; ++i) {
        if ((x[i - 1] < 0) != (x[i] < 0)) {
            const double t = static_cast<double>(i - 1) + static_cast<double>(x[i - 1]) / (x[i - 1] - x[i]);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 3) return 0;
    return (crossings - 1) / 2.0 / ((last - first) / 16000.0);
}

// Power spectrum (Hann window, 512-point FFT) of x[at..at + 512), bins 1..223
// (up to 7 kHz).
std::vector<double> Spectrum(const Pcm& x, size_t at) {
    constexpr int n = 512;
    constexpr double pi = 3.14159265358979323846;
    std::vector<std::complex<double>> a(n);
    for (int i = 0, j = 0; i < n; ++i) {  // bit-reversed order
        a[static_cast<size_t>(j)] = (0.5 - 0.5 * std::cos(2 * pi * i / n)) * x[at + static_cast<size_t>(i)];
        int bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j |= bit;
    }
    for (int len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * pi / len);
        for (int i = 0; i < n; i += len) {
            std::complex<double> t = 1;
            for (int k = 0; k < len / 2; ++k, t *= w) {
                const auto u = a[static_cast<size_t>(i + k)], v = a[static_cast<size_t>(i + k + len / 2)] * t;
                a[static_cast<size_t>(i + k)] = u + v;
                a[static_cast<size_t>(i + k + len / 2)] = u - v;
            }
        }
    }
    std::vector<double> power;
    for (int k = 1; k < 224; ++k) power.push_back(std::norm(a[static_cast<size_t>(k)]));
    return power;
}

// Mean log-spectral distance (dB) of `test`, `lag` samples late, from
// `reference`, over the blocks where the reference is not silent.
double LogSpectralDistance(const Pcm& reference, const Pcm& test, int lag) {
    double total = 0;
    int blocks = 0;
    for (size_t at = 0; at + 512 + static_cast<size_t>(lag) <= test.size() && at + 512 <= reference.size();
         at += 256) {
        if (testing_support::RmsDbfs(&reference[at], 512) < -45) continue;
        const auto a = Spectrum(reference, at), b = Spectrum(test, at + static_cast<size_t>(lag));
        const double floor = 1e-3 * *std::max_element(a.begin(), a.end());
        double sum = 0;
        for (size_t k = 0; k < a.size(); ++k) {
            const double d = 10 * std::log10((a[k] + floor) / (b[k] + floor));
            sum += d * d;
        }
        total += std::sqrt(sum / static_cast<double>(a.size()));
        ++blocks;
    }
    return blocks ? total / blocks : 1e9;
}

TEST(G7221Libavcodec, ToneComesOutAtItsLevelAndFrequency) {
    for (int rate : kSirenRates) {
        for (double level : {-6.0, -20.0, -40.0}) {
            SCOPED_TRACE(testing::Message() << rate << " bit/s, " << level << " dBFS");
            const Pcm in = testing_support::Tone(1000, level, 1000);
            int refused = 0;
            const Pcm out = DecodeWithLibavcodec(rate, EncodeFrames(rate, in), &refused);
            ASSERT_EQ(out.size(), in.size());
            EXPECT_EQ(refused, 0);
            // Leave out the first frames (the transform starts from silence).
            const int16_t* steady = out.data() + 4 * kFrame;
            const size_t n = 40 * kFrame;
            EXPECT_NEAR(testing_support::ToneLevelDbfs(steady, n, 1000), level, 0.5);
            EXPECT_NEAR(ToneFrequency(steady, n), 1000.0, 1.0);
        }
    }
}

TEST(G7221Libavcodec, SpeechDecodesAsWellAsWithOurDecoder) {
    std::string why;
    const Pcm in = testing_support::EspeakSentence(
        "Please join the meeting now; the slides are on the shared screen.", &why);
    ASSERT_FALSE(in.empty()) << "espeak-ng is needed for this test: " << why;
    // libavcodec's decoder fills the regions without codes with noise 27 dB
    // below the codec's level (it leaves out its own coefficient scale of 22
    // there), so its spectrum has holes where ours has noise; at 8000 bit/s,
    // where most regions are filled, that costs it up to 1 dB of spectral distance.
    const struct {
        int rate;
        double spectralMargin;
    } cases[] = {{8000, 1.0}, {12000, 0.5}, {16000, 0.5}};
    for (const auto& c : cases) {
        const int rate = c.rate;
        const std::vector<uint8_t> coded = EncodeFrames(rate, in);
        int refused = 0;
        const Pcm theirs = DecodeWithLibavcodec(rate, coded, &refused);
        const Pcm ours = DecodeOurs(rate, coded);
        ASSERT_EQ(theirs.size(), ours.size());
        const double lsdOurs = LogSpectralDistance(in, ours, kFrame);
        const double lsdTheirs = LogSpectralDistance(in, theirs, kFrame);
        const double segOurs = testing_support::SegmentalSnr(in, ours, kFrame);
        const double segTheirs = testing_support::SegmentalSnr(in, theirs, kFrame);
        SCOPED_TRACE(testing::Message() << rate << " bit/s: log-spectral distance " << lsdOurs << " dB ours, "
                                        << lsdTheirs << " dB libavcodec; segmental SNR " << segOurs
                                        << " dB ours, " << segTheirs << " dB libavcodec; refused " << refused);
        EXPECT_EQ(refused, 0);
        EXPECT_LE(lsdTheirs, lsdOurs + c.spectralMargin);
        EXPECT_NEAR(segOurs, segTheirs, 1.0);
        // Speech, not noise: both decoders follow the source.
        EXPECT_GT(segTheirs, 3.0);
        EXPECT_NEAR(testing_support::RmsDbfs(theirs), testing_support::RmsDbfs(in), 1.0);
    }
}

// Silence written by hand, bit by bit. At 24000 bit/s the categorisation
// puts region 0 in category 2, regions 1..3 in 3 and the rest in 4; the
// vectors are all zero (codes 1, 11 and 01); categorisation 0 fits.
// At 8000 bit/s: region 0 in category 5, the rest in 6 (zero vectors 00 and 1).
// (libavcodec reads frames of more than 320 bits with other categories, but
// with zero vectors only, the 24000 bit/s frame decodes to silence there too.)
TEST(G7221Libavcodec, SilenceIsTheFrameWrittenByHand) {
    const struct {
        int rate;
        std::string bits;
    } cases[] = {
        {24000, kSilentEnvelope + "0000" + Repeat("1", 10) + Repeat("11", 15) + Repeat("01", 50)},
        {8000, kSilentEnvelope + "0000" + Repeat("00", 4) + Repeat("1", 52)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const int bytes = c.rate / 400;
        const std::vector<uint8_t> byHand = PackBits(c.bits, bytes);
        const Pcm silence(3 * kFrame, 0);
        const std::vector<uint8_t> coded = EncodeFrames(c.rate, silence);
        ASSERT_EQ(coded.size(), static_cast<size_t>(3 * bytes));
        for (int f = 0; f < 3; ++f)
            EXPECT_EQ(std::vector<uint8_t>(coded.begin() + f * bytes, coded.begin() + (f + 1) * bytes), byHand);
        // The hand-written frames decode to silence, in ours and in libavcodec
        // (ours fills the quietest regions with noise near a 16th of a step).
        std::vector<uint8_t> frames;
        for (int f = 0; f < 3; ++f) frames.insert(frames.end(), byHand.begin(), byHand.end());
        auto peak = [](const Pcm& x) {
            int m = 0;
            for (int16_t v : x) m = std::max(m, std::abs(static_cast<int>(v)));
            return m;
        };
        const Pcm ours = DecodeOurs(c.rate, frames);
        ASSERT_EQ(ours.size(), silence.size());
        EXPECT_LE(peak(ours), 8);
        int refused = 0;
        const Pcm theirs = DecodeWithLibavcodec(c.rate, frames, &refused);
        ASSERT_EQ(theirs.size(), silence.size());
        EXPECT_EQ(refused, 0);
        EXPECT_LE(peak(theirs), 8);
    }
}

// Our frames taken apart into their bit stream (16-bit little-endian words,
// first bit the most significant) and packed again are the same bytes and
// decode to the same samples; the stream starts with region 0's power and
// ends in ones.
TEST(G7221Libavcodec, FramesSurviveUnpackingAndPackingTheirBits) {
    const Pcm in = testing_support::SpeechLike(1000);
    for (int rate : {8000, 12000, 24000, 32000}) {
        SCOPED_TRACE(rate);
        const int bytes = rate / 400;
        const std::vector<uint8_t> coded = EncodeFrames(rate, in);
        std::vector<uint8_t> repacked;
        int endsInOnes = 0;
        for (size_t at = 0; at < coded.size(); at += static_cast<size_t>(bytes)) {
            const std::string bits = UnpackBits(&coded[at], bytes);
            ASSERT_EQ(bits.size(), static_cast<size_t>(rate / 50));
            const int regionZero = std::stoi(bits.substr(0, 5), nullptr, 2);
            EXPECT_GE(regionZero, 1);  // 0 is never sent
            if (bits.back() == '1') ++endsInOnes;
            const std::vector<uint8_t> frame = PackBits(bits, bytes);
            repacked.insert(repacked.end(), frame.begin(), frame.end());
        }
        EXPECT_EQ(repacked, coded);
        EXPECT_GT(endsInOnes, 0);
        EXPECT_EQ(DecodeOurs(rate, repacked), DecodeOurs(rate, coded));
    }
}

}  // namespace
