// The desktop's ring player: the file is opened and its first audio stream
// decoded with libavformat and libavcodec, converted to interleaved 16-bit
// samples with libswresample and played once on a PulseAudio playback
// stream, on a thread of its own so that the caller never waits for the
// sound.
#include "platform/audio/desktopring.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <cstdarg>
#include <thread>
#include <vector>

#include "platform/linelog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace platform {

namespace {

LineLog& RingLog() {
  static LineLog log;
  return log;
}

void Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  RingLog().Write(format, args);
  va_end(args);
}

// One opened file with its decoder and converter.
struct Decoder {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  int stream = -1;
  int rate = 0;
  int channels = 0;

  ~Decoder() {
    swr_free(&swr);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }

  bool Open(const std::string& path) {
    av_log_set_level(AV_LOG_ERROR);
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(format, nullptr) < 0) return false;
    const AVCodec* decoder = nullptr;
    stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder) return false;
    codec = avcodec_alloc_context3(decoder);
    if (!codec || avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) < 0) return false;
    if (avcodec_open2(codec, decoder, nullptr) < 0) return false;
    rate = codec->sample_rate;
    channels = codec->ch_layout.nb_channels;
    if (rate <= 0 || channels <= 0 || channels > 2) return false;
    AVChannelLayout out;
    av_channel_layout_default(&out, channels);
    if (swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, rate, &codec->ch_layout, codec->sample_fmt, rate, 0,
                            nullptr) < 0)
      return false;
    return swr_init(swr) >= 0;
  }

  // Decodes the next samples into pcm; false at the end or on an error.
  bool Next(std::vector<int16_t>& pcm, AVPacket* packet, AVFrame* frame) {
    for (;;) {
      const int got = avcodec_receive_frame(codec, frame);
      if (got == 0) {
        pcm.resize(static_cast<size_t>(frame->nb_samples) * static_cast<size_t>(channels));
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pcm.data())};
        const int n = swr_convert(swr, out, frame->nb_samples, const_cast<const uint8_t**>(frame->extended_data),
                                  frame->nb_samples);
        av_frame_unref(frame);
        if (n < 0) return false;
        pcm.resize(static_cast<size_t>(n) * static_cast<size_t>(channels));
        return true;
      }
      if (got == AVERROR_EOF) return false;
      if (got != AVERROR(EAGAIN)) return false;
      const int read = av_read_frame(format, packet);
      if (read < 0) {
        avcodec_send_packet(codec, nullptr);  // drain the decoder
        continue;
      }
      if (packet->stream_index == stream) avcodec_send_packet(codec, packet);
      av_packet_unref(packet);
    }
  }
};

class DesktopRingPlayer : public RingPlayer {
 public:
  ~DesktopRingPlayer() override { Stop(); }

  bool Play(const std::string& path) override {
    if (thread_.joinable()) {
      if (playing_) return true;
      thread_.join();
    }
    auto decoder = std::make_unique<Decoder>();
    if (!decoder->Open(path)) {
      Log("ring: cannot decode %s", path.c_str());
      return false;
    }
    pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(decoder->rate),
                        static_cast<uint8_t>(decoder->channels)};
    int error = 0;
    pa_simple* stream =
        pa_simple_new(nullptr, "korvana", PA_STREAM_PLAYBACK, nullptr, "ring", &spec, nullptr, nullptr, &error);
    if (!stream) {
      Log("ring: no sound server (%s)", pa_strerror(error));
      return false;
    }
    stop_ = false;
    playing_ = true;
    thread_ = std::thread([this, stream, d = std::move(decoder)]() mutable {
      AVPacket* packet = av_packet_alloc();
      AVFrame* frame = av_frame_alloc();
      std::vector<int16_t> pcm;
      int error = 0;
      while (!stop_ && packet && frame && d->Next(pcm, packet, frame)) {
        if (!pcm.empty() && pa_simple_write(stream, pcm.data(), pcm.size() * sizeof(int16_t), &error) < 0) break;
      }
      if (stop_)
        pa_simple_flush(stream, &error);
      else
        pa_simple_drain(stream, &error);
      av_frame_free(&frame);
      av_packet_free(&packet);
      pa_simple_free(stream);
      playing_ = false;
    });
    return true;
  }

  void Stop() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  bool playing() const override { return playing_; }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> playing_{false};
};

}  // namespace

std::unique_ptr<RingPlayer> MakeDesktopRingPlayer() { return std::make_unique<DesktopRingPlayer>(); }

}  // namespace platform
