/*
 * Takes a still picture at a given time from a file or a composition as packed RGB, shrunk to fit
 * a maximum size, and writes such pictures as JPEG. For a file, copyImage opens the input and
 * keeps only its first video stream. It then seeks with seekToKeyPicture and decodes forward in
 * decodeFrameAt to the frame that shows at the time. scaleToRgb then converts that frame at the
 * size fittedSize gives. For a composition, copyCompositionImage takes the picture from a
 * VideoFrameReader and rescales it, or gives black where no segment plays. writeJpeg encodes one
 * image with the MJPEG encoder into a ".partial" file and renames it over the target.
 */
#include "ImageGenerator.h"

#include "FFmpegSupport.h"
#include "KeyPictureSeek.h"
#include "VideoFrameReader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

namespace qv {

using namespace ffmpeg;

namespace {

// Every decode failure in this file goes through here, naming the file by its display name and
// keeping libav's reason apart.
MediaError decodeFailed(const std::string& path, const std::string& reason)
{
    return makeMediaError(MediaErrorCode::DecodeFailed,
                          "The video of “" + displayName(path) + "” cannot be decoded.", reason);
}

// The last frame that starts at or before `target` (in stream units), else the first decoded.
MediaResult<FramePtr> decodeFrameAt(AVFormatContext& context, AVStream& stream, AVCodecContext& decoder,
                                    int64_t target, const std::string& path)
{
    // point.passOver counts the stream's packets that come before the key picture after this seek;
    // they are read but never sent to the decoder, so decoding begins on the key picture.
    SeekPoint point = seekToKeyPicture(context, stream.index, target);
    int toPassOver = point.passOver;
    // Until the first picture shows at or before the target, where the decoder started.
    bool checkingLanding = !point.atStart;
    // Decoding time of the first packet sent after a seek, that is of the key picture; a retry
    // hands it to seekToKeyPicture so only key pictures decoded earlier are considered.
    int64_t keyDecoded = AV_NOPTS_VALUE;
    PacketPtr packet = makePacket();
    FramePtr decoded = makeFrame();
    FramePtr chosen;
    std::string lastError;
    // Once reading fails at the end of the file, a null packet puts the decoder into draining so
    // the frames it still holds come out.
    bool draining = false;
    for (;;) {
        if (!draining) {
            int read = av_read_frame(&context, packet.get());
            if (read < 0) {
                draining = true;
                avcodec_send_packet(&decoder, nullptr);
            } else {
                // Packets of the stream ahead of the key picture are counted down here and not
                // sent.
                const bool beforeKey = packet->stream_index == stream.index && toPassOver > 0;
                if (beforeKey)
                    --toPassOver;
                if (packet->stream_index == stream.index && !beforeKey) {
                    if (keyDecoded == AV_NOPTS_VALUE)
                        keyDecoded = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
                    // A send error is only kept as the reason reported if no frame comes out at
                    // all.
                    int sent = avcodec_send_packet(&decoder, packet.get());
                    if (sent < 0 && sent != AVERROR(EAGAIN))
                        lastError = errorText(sent);
                }
                av_packet_unref(packet.get());
            }
        }
        // Pulls every frame the decoder has ready before the next packet is read.
        for (;;) {
            int result = avcodec_receive_frame(&decoder, decoded.get());
            // While still reading, EAGAIN means the decoder wants more input.
            if (result == AVERROR(EAGAIN) && !draining)
                break;
            if (result < 0 && result != AVERROR(EAGAIN))
                lastError = result == AVERROR_EOF ? lastError : errorText(result);
            // Decoder exhausted: a target past the last picture gets the last frame held; with
            // none held, this fails.
            if (result < 0 && (draining || result == AVERROR_EOF)) {
                if (chosen)
                    return chosen;
                return decodeFailed(path, lastError.empty() ? "No frame could be decoded." : lastError);
            }
            if (result < 0)
                break;
            // The presentation time libav judges for the frame, in stream units like target.
            int64_t start = decoded->best_effort_timestamp;
            // The key picture sought shows after the target (its packet did not say when it
            // shows, and it was judged to show earlier): back off to one decoded before it.
            if (std::exchange(checkingLanding, false) && start != AV_NOPTS_VALUE && start > target
                && keyDecoded != AV_NOPTS_VALUE) {
                av_frame_unref(decoded.get());
                avcodec_flush_buffers(&decoder);
                point = seekToKeyPicture(context, stream.index, target, keyDecoded);
                toPassOver = point.passOver;
                checkingLanding = !point.atStart;
                keyDecoded = AV_NOPTS_VALUE;
                draining = false;
                break;
            }
            // A frame past the target while one is held means the held one is the last at or
            // before it; with target 100 and frames at 90 and 110, the frame at 90 is returned.
            if (chosen && start != AV_NOPTS_VALUE && start > target)
                return chosen;
            // This frame becomes the candidate; the move leaves decoded empty for the next
            // receive. Frames without a timestamp are kept and decoding goes on.
            chosen = makeFrame();
            av_frame_move_ref(chosen.get(), decoded.get());
            // Reached with a frame past the target only when nothing is held yet, as for a target
            // before the stream's first picture.
            if (start != AV_NOPTS_VALUE && start >= target)
                return chosen;
        }
    }
}

// Converts any pixel format and size to packed RGB24 with bicubic filtering; rows have no padding,
// so 640×360 gives 691200 bytes.
MediaResult<VideoImage> scaleToRgb(const AVFrame& frame, int width, int height, const std::string& path)
{
    ScalerPtr scaler(sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), width,
                                    height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler)
        return decodeFailed(path, "The frame's pixel format cannot be converted.");
    VideoImage image;
    image.width = width;
    image.height = height;
    image.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    uint8_t* planes[1] = {image.rgb.data()};
    int strides[1] = {width * 3};
    sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides);
    return image;
}

}  // namespace

// Display width is the stored width times the pixel aspect; scale never exceeds 1, so images only
// shrink, and a maximum of 0 or less sets no limit. With 720×576, aspect 16/15 and maximum width
// 384: 768×576 becomes 384×288. Each side is at least 1.
std::pair<int, int> ImageGenerator::fittedSize(int width, int height, double pixelAspect) const
{
    double displayWidth = width * pixelAspect;
    double displayHeight = height;
    double scale = 1.0;
    if (maximumWidth_ > 0)
        scale = std::min(scale, maximumWidth_ / displayWidth);
    if (maximumHeight_ > 0)
        scale = std::min(scale, maximumHeight_ / displayHeight);
    return {std::max(1, static_cast<int>(std::lround(displayWidth * scale))),
            std::max(1, static_cast<int>(std::lround(displayHeight * scale)))};
}

MediaResult<VideoImage> ImageGenerator::copyCompositionImage(const MediaTime& time) const
{
    // Only the first video track and its first source track are used; the path of its first
    // segment serves for messages.
    auto videoTracks = composition_->tracksWithMediaType(MediaType::Video);
    const AssetTrack* source = videoTracks.empty() ? nullptr : videoTracks.front()->firstSourceTrack();
    if (!source || !source->video)
        return makeMediaError(MediaErrorCode::NoVideoTrack, "The composition has no video.");
    const std::string& path = videoTracks.front()->segments().front().asset->path();
    if (!time.isNumeric())
        return makeMediaError(MediaErrorCode::InvalidArgument,
                              "No frame of “" + displayName(path) + "” can be taken at an invalid time.");
    // The reader starts at time on that track, so its first picture is the one that plays there.
    auto reader = VideoFrameReader::make(*composition_, videoTracks.front()->trackID(), time);
    if (!reader)
        return reader.error();
    auto picture = reader.value()->next();
    // A failed next() reports through error(), so that is checked before the picture.
    if (reader.value()->error())
        return *reader.value()->error();
    if (!picture || picture->image.rgb.empty()) {
        // Where no segment plays: black, at the size of the track's pictures.
        auto [width, height] = fittedSize(source->video->naturalWidth, source->video->naturalHeight, 1.0);
        return VideoImage{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3, 0)};
    }
    // Borrows the reader's RGB bytes in a frame with no buffer of its own, so scaleToRgb can treat
    // it like a decoded frame; picture must outlive frame.
    FramePtr frame = makeFrame();
    frame->format = AV_PIX_FMT_RGB24;
    frame->width = picture->image.width;
    frame->height = picture->image.height;
    frame->data[0] = picture->image.rgb.data();
    frame->linesize[0] = picture->image.width * 3;
    // The picture's pixel aspect and the maximum size are applied here, not by the reader.
    auto [width, height] = fittedSize(frame->width, frame->height, picture->pixelAspect);
    return scaleToRgb(*frame, width, height, path);
}

MediaResult<VideoImage> ImageGenerator::copyImage(const MediaTime& at) const
{
    // A file's time line has one epoch: a time of another counts by its value alone.
    MediaTime time = at;
    time.epoch = 0;
    if (composition_)
        return copyCompositionImage(time);
    const std::string& path = asset_.path();
    auto videoTracks = asset_.tracksWithMediaType(MediaType::Video);
    if (videoTracks.empty())
        return makeMediaError(MediaErrorCode::NoVideoTrack, "The file “" + displayName(path) + "” has no video.");
    if (!time.isNumeric())
        return makeMediaError(MediaErrorCode::InvalidArgument,
                              "No frame of “" + displayName(path) + "” can be taken at an invalid time.");
    auto opened = openInput(path);
    if (!opened)
        return opened.error();
    AVFormatContext& context = *opened.value();
    const AssetTrack& track = videoTracks.front();
    // The stream index recorded for the track must name a video stream in the file as opened now.
    if (track.streamIndex >= static_cast<int>(context.nb_streams)
        || context.streams[track.streamIndex]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
        return makeMediaError(MediaErrorCode::NoVideoTrack, "The file “" + displayName(path) + "” has no video.");
    AVStream& stream = *context.streams[track.streamIndex];
    // Discarding every other stream lets av_read_frame skip their packets during the seeks and
    // decoding below.
    for (unsigned i = 0; i < context.nb_streams; ++i)
        context.streams[i]->discard = static_cast<int>(i) == track.streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    auto decoder = openDecoder(stream, path);
    if (!decoder)
        return decodeFailed(path, decoder.error().failureReason);
    // The time becomes a timestamp of this stream, counted from the file's start timestamp.
    int64_t target = streamTimestampAt(time, fileStartTimestamp(context), stream.time_base);
    auto frame = decodeFrameAt(context, stream, *decoder.value(), target, path);
    if (!frame)
        return frame.error();

    // The display size, then scaled down to fit the maximum.
    const AVFrame& picture = *frame.value();
    // The sample aspect is judged from container, stream and frame; the cast only suits the
    // non-const parameter. A ratio with a zero or negative part counts as square pixels.
    AVRational aspect = av_guess_sample_aspect_ratio(&context, &stream, const_cast<AVFrame*>(&picture));
    auto [width, height] = fittedSize(picture.width, picture.height, aspect.num > 0 && aspect.den > 0 ? av_q2d(aspect) : 1.0);
    return scaleToRgb(picture, width, height, path);
}

std::optional<MediaError> writeJpeg(const VideoImage& image, const std::string& path)
{
    auto failure = [&](const std::string& reason) {
        return makeMediaError(MediaErrorCode::WriteFailed, "The image “" + displayName(path) + "” could not be written.",
                              reason);
    };
    // The pixels must be exactly width × height × 3 bytes of packed RGB.
    if (image.width <= 0 || image.height <= 0
        || image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3)
        return failure("The image is empty or its size does not match its pixels.");
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec)
        return failure(errorText(AVERROR_ENCODER_NOT_FOUND));
    CodecContextPtr encoder(avcodec_alloc_context3(codec));
    encoder->width = image.width;
    encoder->height = image.height;
    // Full-range 4:2:0 as JPEG stores it; the encoder needs a time base to open.
    encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
    encoder->time_base = {1, 25};
    // Fixed quality scale 3, in lambda units; frame->quality below carries the same value for the
    // frame.
    encoder->flags |= AV_CODEC_FLAG_QSCALE;
    encoder->global_quality = FF_QP2LAMBDA * 3;
    int result = avcodec_open2(encoder.get(), codec, nullptr);
    if (result < 0)
        return failure(errorText(result));

    FramePtr frame = makeFrame();
    frame->format = AV_PIX_FMT_YUVJ420P;
    frame->width = image.width;
    frame->height = image.height;
    frame->quality = encoder->global_quality;
    if ((result = av_frame_get_buffer(frame.get(), 0)) < 0)
        return failure(errorText(result));
    ScalerPtr scaler(sws_getContext(image.width, image.height, AV_PIX_FMT_RGB24, image.width, image.height,
                                    AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler)
        return failure("The image cannot be converted for JPEG.");
    const uint8_t* planes[1] = {image.rgb.data()};
    int strides[1] = {image.width * 3};
    // Same size, RGB to the encoder's YUV layout.
    sws_scale(scaler.get(), planes, strides, 0, image.height, frame->data, frame->linesize);

    PacketPtr packet = makePacket();
    // MJPEG pictures stand alone, so one send and one receive give the whole JPEG.
    if ((result = avcodec_send_frame(encoder.get(), frame.get())) < 0
        || (result = avcodec_receive_packet(encoder.get(), packet.get())) < 0)
        return failure(errorText(result));

    // Writing to path plus ".partial" and renaming keeps a half-written JPEG from ever sitting
    // under the target's name.
    std::filesystem::path target(path);
    std::filesystem::path temporary = target;
    temporary += ".partial";
    bool written = false;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(packet->data), packet->size);
        out.close();
        // Closing first makes a failed flush count as a failed write.
        written = !out.fail();
    }
    if (!written) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return failure("The file could not be written.");
    }
    std::error_code renamed;
    std::filesystem::rename(temporary, target, renamed);
    if (renamed) {
        // The message is copied before the same error code is reused, and overwritten, by the
        // remove.
        std::string reason = renamed.message();
        std::filesystem::remove(temporary, renamed);
        return failure(reason);
    }
    return std::nullopt;
}

}  // namespace qv
