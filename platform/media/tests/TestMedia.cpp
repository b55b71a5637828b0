/*
 * Makes the media files the tests read on demand by running ffmpeg with a fixed recipe per file
 * name, and keeps them in a shared folder so later runs and other test processes reuse them. The
 * other functions work on those files or on scratch copies: they inspect a file into an Asset and
 * fail loudly if that does not work, build a one-track Composition from one, and write patched
 * copies into a scratch folder. Each test gets its own scratch folder inside a per-process root,
 * which is removed when the process exits. InFolder switches the working directory for as long as
 * it lives.
 */
#include "TestMedia.h"

#include "platform/foundation/Md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <unistd.h>

namespace qv::test {

namespace fs = std::filesystem;

namespace {

// Maps each test file name to the ffmpeg arguments that make it, without the output path; built
// once on first call and returned by reference to the function-local static.
const std::map<std::string, std::string>& recipes()
{
    // Every recipe names its container with -f, because ffmpeg writes to a path ending in
    // ".partial.<pid>" and cannot pick a format from that. The text is pasted into a shell
    // command, so filter graphs that hold '|', ';' or spaces are wrapped in single quotes. The
    // long-groups x264 recipes run 120 s at 4 pictures a second with -g 8, keyint_min 8 and no
    // scene cuts, which gives a key picture every 2 s, so 60 in all.
    static const std::map<std::string, std::string> recipes = {
        {"tone.wav", "-f lavfi -i 'aevalsrc=0.9*sin(2*PI*440*t)|0.9*sin(2*PI*440*t):s=48000:d=3' -c:a pcm_s16le -f wav"},
        {"sawtooth.wav", "-f lavfi -i 'aevalsrc=n/1000-floor(n/1000):s=48000:d=3' -c:a pcm_s16le -f wav"},
        {"levels.wav", "-f lavfi -i 'aevalsrc=0.5|-0.25:s=48000:d=1' -c:a pcm_s16le -f wav"},
        {"levels-rf64.wav", "-f lavfi -i 'aevalsrc=0.5|-0.25:s=48000:d=1' -c:a pcm_s16le -rf64 always -f wav"},
        {"video.mov",
         "-f lavfi -i 'nullsrc=s=720x480:r=30000/1001:d=2,geq=lum=T*100:cb=128:cr=128,setsar=32/27,setfield=tff'"
         " -f lavfi -i 'sine=f=440:r=48000:d=2' -f lavfi -i 'sine=f=880:r=44100:d=2'"
         " -filter_complex '[1:a]pan=stereo|c0=c0|c1=c0[st]' -map 0:v -map '[st]' -map 2:a"
         " -c:v prores -profile:v 0 -flags +ilme+ildct -field_order tt -c:a aac"
         " -timecode 01:00:00:00 -metadata:s:v:0 reel_name=REEL1"
         " -movflags use_metadata_tags -metadata com.apple.quicktime.album=QTAlbum -f mov"},
        {"tagged.mp3", "-f lavfi -i 'sine=f=440:r=44100:d=2' -c:a libmp3lame"
                       " -metadata 'album=FR=25.000/ND second' -metadata 'artist=TC=01:00:00:00' -f mp3"},
        {"sine10.mp3", "-f lavfi -i 'sine=f=440:r=44100:d=10' -c:a libmp3lame -f mp3"},
        {"short.aiff", "-f lavfi -i 'sine=f=440:r=44100:d=0.5' -ac 2 -c:a pcm_s16be -f aiff"},
        {"short.caf", "-f lavfi -i 'sine=f=440:r=22050:d=0.5' -c:a pcm_s16le -f caf"},
        {"mono-part.aac", "-f lavfi -i 'sine=f=440:r=44100:d=1' -ac 1 -c:a aac -f adts"},
        {"stereo-part.aac", "-f lavfi -i 'sine=f=440:r=48000:d=1' -ac 2 -c:a aac -f adts"},
        {"late-audio.mov", "-f lavfi -i 'color=c=gray:s=64x48:r=10:d=0.2' -itsoffset 3600"
                           " -f lavfi -i 'sine=f=440:r=8000:d=0.5' -map 0 -map 1 -c:v mpeg4 -c:a pcm_s16le -f mov"},
        {"groups.mov", "-f lavfi -i 'testsrc2=s=128x72:r=25:d=4' -c:v libx264 -preset veryfast -g 50 -keyint_min 50"
                       " -sc_threshold 0 -bf 3 -pix_fmt yuv420p -f mov"},
        {"groups-mirrored.mov", "-f lavfi -i 'testsrc2=s=128x72:r=25:d=4,hflip' -c:v libx264 -preset veryfast -g 50"
                                " -keyint_min 50 -sc_threshold 0 -bf 3 -pix_fmt yuv420p -f mov"},
        {"groups-sawtooth.mov", "-f lavfi -i 'testsrc2=s=128x72:r=25:d=4' -f lavfi -i 'aevalsrc=n/1000-floor(n/1000):s=48000:d=4'"
                                " -c:v libx264 -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0 -bf 3 -pix_fmt yuv420p"
                                " -c:a pcm_s16le -f mov"},
        {"long.mp3", "-f lavfi -i 'sine=f=440:r=44100:d=10' -c:a libmp3lame -b:a 128k -f mp3"},
        {"long.m4a", "-f lavfi -i 'sine=f=440:r=44100:d=10' -c:a aac -b:a 64k -movflags +faststart -f ipod"},
        {"long.wav", "-f lavfi -i 'sine=f=440:r=44100:d=10' -c:a pcm_s16le -f wav"},
        {"long.aiff", "-f lavfi -i 'sine=f=440:r=44100:d=10' -c:a pcm_s16be -f aiff"},
        {"long.caf", "-f lavfi -i 'sine=f=440:r=44100:d=10' -c:a pcm_s16le -f caf"},
        {"long.flac", "-f lavfi -i 'sine=f=440:r=44100:d=10' -c:a flac -f flac"},
        {"long.ogg", "-f lavfi -i 'sine=f=440:r=44100:d=10' -c:a libvorbis -f ogg"},
        {"long.aac", "-f lavfi -i 'sine=f=440:r=44100:d=10' -c:a aac -b:a 64k -f adts"},
        {"long.mp4", "-f lavfi -i 'color=c=gray:s=64x48:r=10:d=10' -f lavfi -i 'sine=f=440:r=44100:d=10'"
                     " -c:v mpeg4 -c:a aac -b:a 64k -movflags +faststart -f mp4"},
        {"long.mov", "-f lavfi -i 'color=c=gray:s=64x48:r=10:d=10' -f lavfi -i 'sine=f=440:r=44100:d=10'"
                     " -c:v mpeg4 -c:a aac -b:a 64k -movflags +faststart -f mov"},
        {"sine2.wav", "-f lavfi -i 'sine=f=440:r=48000:d=2' -c:a pcm_s16le -f wav"},
        {"sine2.aiff", "-f lavfi -i 'sine=f=440:r=48000:d=2' -c:a pcm_s16be -f aiff"},
        {"sine2.flac", "-f lavfi -i 'sine=f=440:r=48000:d=2' -c:a flac -f flac"},
        {"sine2.mp3", "-f lavfi -i 'sine=f=440:r=44100:d=2' -c:a libmp3lame -f mp3"},
        {"sine2-48k.mp3", "-f lavfi -i 'sine=f=440:r=48000:d=2' -c:a libmp3lame -f mp3"},
        {"sine2.m4a", "-f lavfi -i 'sine=f=440:r=48000:d=2' -c:a aac -f ipod"},
        {"sine2.mp4", "-f lavfi -i 'sine=f=440:r=48000:d=2' -c:a aac -f mp4"},
        {"sine2.opus", "-f lavfi -i 'sine=f=440:r=48000:d=2' -c:a libopus -f ogg"},
        {"sine2.ogg", "-f lavfi -i 'sine=f=440:r=48000:d=2' -c:a libvorbis -f ogg"},
        {"high3.mp4", "-f lavfi -i 'sine=f=880:r=48000:d=3' -c:a aac -f mp4"},
        {"vbr5.aac", "-f lavfi -i 'anoisesrc=d=5:c=pink:r=48000:a=0.05' -f lavfi -i 'sine=f=440:r=48000:d=5'"
                     " -filter_complex '[0][1]amerge=inputs=2' -c:a aac -q:a 0.2 -f adts"},
        {"sine2.mov", "-f lavfi -i 'color=c=gray:s=64x48:r=10:d=2' -f lavfi -i 'sine=f=440:r=48000:d=2'"
                      " -c:v mpeg4 -c:a aac -f mov"},
        {"starts-12800.mp4", "-f lavfi -i 'testsrc2=s=128x72:r=25:d=3' -c:v libx264 -preset veryfast -g 25 -bf 2"
                             " -pix_fmt yuv420p -video_track_timescale 12800 -f mp4"},
        {"starts-90000.mp4", "-f lavfi -i 'testsrc2=s=128x72:r=25:d=3' -c:v libx264 -preset veryfast -g 25 -bf 2"
                             " -pix_fmt yuv420p -video_track_timescale 90000 -output_ts_offset 1.4 -f mp4"},
        {"starts-30000.mov", "-f lavfi -i 'testsrc2=s=128x72:r=30000/1001:d=3' -c:v libx264 -preset veryfast -g 30"
                             " -bf 2 -pix_fmt yuv420p -video_track_timescale 30000 -f mov"},
        {"starts-1000.mkv", "-f lavfi -i 'testsrc2=s=128x72:r=30000/1001:d=3' -c:v libx264 -preset veryfast -g 30"
                            " -bf 2 -pix_fmt yuv420p -f matroska"},
        {"starts-50.ts", "-f lavfi -i 'testsrc2=s=128x72:r=50:d=3' -c:v libx264 -preset veryfast -g 25 -bf 2"
                         " -pix_fmt yuv420p -f mpegts"},
        {"starts-2997.ts", "-f lavfi -i 'testsrc2=s=128x72:r=30000/1001:d=3' -c:v libx264 -preset veryfast -g 30"
                           " -bf 2 -pix_fmt yuv420p -f mpegts"},
        {"starts-25.m2ts", "-f lavfi -i 'testsrc2=s=128x72:r=25:d=3' -c:v libx264 -preset veryfast -g 25 -bf 2"
                           " -pix_fmt yuv420p -mpegts_m2ts_mode 1 -f mpegts"},
        {"starts-25.mpg", "-f lavfi -i 'testsrc2=s=128x72:r=25:d=3' -c:v mpeg2video -g 25 -bf 2 -q:v 4 -f mpeg"},
        {"starts-25.mpeg", "-f lavfi -i 'testsrc2=s=128x72:r=25:d=3' -c:v mpeg1video -g 25 -bf 2 -q:v 4 -f mpeg"},
        {"starts-25.avi", "-f lavfi -i 'testsrc2=s=128x72:r=25:d=3' -c:v mpeg4 -g 25 -bf 0 -q:v 4 -f avi"},
        {"starts-25.webm", "-f lavfi -i 'testsrc2=s=128x72:r=25:d=3' -c:v libvpx-vp9 -g 25 -deadline realtime"
                           " -cpu-used 8 -f webm"},
        {"starts-25.mxf", "-f lavfi -i 'testsrc2=s=128x72:r=25:d=3' -c:v mpeg2video -g 12 -bf 2 -q:v 4 -f mxf"},
        {"starts-25.3gp", "-f lavfi -i 'testsrc2=s=128x72:r=25:d=3' -c:v libx264 -preset veryfast -g 25 -bf 2"
                          " -pix_fmt yuv420p -f 3gp"},
        {"starts-25.m4v", "-f lavfi -i 'testsrc2=s=128x72:r=25:d=3' -c:v libx264 -preset veryfast -g 25 -bf 2"
                          " -pix_fmt yuv420p -f mp4"},
        {"key-b-p-25.m2ts", "-f lavfi -i 'testsrc2=s=128x72:r=25:d=3.12' -c:v libx264 -preset veryfast -g 25"
                            " -keyint_min 25 -sc_threshold 0 -bf 1 -x264-params b-adapt=0 -pix_fmt yuv420p"
                            " -mpegts_m2ts_mode 1 -f mpegts"},
        {"key-b-p-25.mkv", "-f lavfi -i 'testsrc2=s=128x72:r=25:d=3.12' -c:v libx264 -preset veryfast -g 25"
                           " -keyint_min 25 -sc_threshold 0 -bf 1 -x264-params b-adapt=0 -pix_fmt yuv420p -f matroska"},
        {"key-b-p-25.mp4", "-f lavfi -i 'testsrc2=s=128x72:r=25:d=3.12' -c:v libx264 -preset veryfast -g 25"
                           " -keyint_min 25 -sc_threshold 0 -bf 1 -x264-params b-adapt=0 -pix_fmt yuv420p -f mp4"},
        {"camcorder.mts", "-f lavfi -i 'sine=f=440:r=48000:d=2' -itsoffset 0.02 -f lavfi -i 'testsrc2=s=128x72:r=25:d=2'"
                          " -map 1:v -map 0:a -c:v libx264 -preset veryfast -g 25 -bf 2 -pix_fmt yuv420p -c:a ac3"
                          " -mpegts_m2ts_mode 1 -f mpegts"},
        {"long-groups.ts", "-f lavfi -i 'testsrc2=s=64x36:r=4:d=120'"
                            " -c:v libx264 -preset veryfast -g 8 -keyint_min 8 -sc_threshold 0 -bf 2 -pix_fmt yuv420p -f mpegts"},
        {"long-groups.m2ts", "-f lavfi -i 'testsrc2=s=64x36:r=4:d=120'"
                            " -c:v libx264 -preset veryfast -g 8 -keyint_min 8 -sc_threshold 0 -bf 2 -pix_fmt yuv420p -mpegts_m2ts_mode 1 -f mpegts"},
        {"long-groups.mpg", "-f lavfi -i 'testsrc2=s=64x36:r=25:d=120'"
                            " -c:v mpeg2video -g 50 -bf 2 -q:v 4 -f mpeg"},
        {"long-groups.mov", "-f lavfi -i 'testsrc2=s=64x36:r=4:d=120'"
                            " -c:v libx264 -preset veryfast -g 8 -keyint_min 8 -sc_threshold 0 -bf 2 -pix_fmt yuv420p -f mov"},
        {"long-groups.mp4", "-f lavfi -i 'testsrc2=s=64x36:r=4:d=120'"
                            " -c:v libx264 -preset veryfast -g 8 -keyint_min 8 -sc_threshold 0 -bf 2 -pix_fmt yuv420p -f mp4"},
        {"long-groups.mkv", "-f lavfi -i 'testsrc2=s=64x36:r=4:d=120'"
                            " -c:v libx264 -preset veryfast -g 8 -keyint_min 8 -sc_threshold 0 -bf 2 -pix_fmt yuv420p -f matroska"},
        {"long-groups.webm", "-f lavfi -i 'testsrc2=s=64x36:r=4:d=120'"
                            " -c:v libvpx-vp9 -g 8 -keyint_min 8 -deadline realtime -cpu-used 8 -f webm"},
        {"long-groups.avi", "-f lavfi -i 'testsrc2=s=64x36:r=4:d=120'"
                            " -c:v mpeg4 -g 8 -bf 2 -q:v 4 -f avi"},
        {"long-groups.mxf", "-f lavfi -i 'testsrc2=s=64x36:r=25:d=120'"
                            " -c:v mpeg2video -g 50 -bf 2 -q:v 4 -f mxf"},
        {"later-50.ts", "-f lavfi -i 'testsrc2=s=128x72:r=50:d=3,hflip' -c:v libx264 -preset veryfast -g 25 -bf 2"
                        " -pix_fmt yuv420p -output_ts_offset 10 -f mpegts"},
        {"wrapping-50.ts", "-f lavfi -i 'testsrc2=s=128x72:r=50:d=3' -c:v libx264 -preset veryfast -g 25 -bf 2"
                           " -pix_fmt yuv420p -output_ts_offset 95442 -f mpegts"},
        {"one-group-25.ts", "-f lavfi -i 'testsrc2=s=128x72:r=25:d=3' -c:v libx264 -preset veryfast -g 1000"
                            " -keyint_min 1000 -sc_threshold 0 -bf 2 -pix_fmt yuv420p -f mpegts"},
        {"keys7.mov", "-f lavfi -i 'testsrc2=s=64x36:r=30000/1001:d=1' -c:v libx264 -preset veryfast -g 7"
                      " -keyint_min 7 -sc_threshold 0 -bf 0 -pix_fmt yuv420p -video_track_timescale 30000 -f mov"},
        {"tagged.m4a", "-f lavfi -i 'sine=f=440:r=44100:d=1' -c:a aac"
                       " -metadata album=iAlbum -metadata artist=iArtist -movflags +faststart -f ipod"},
    };
    return recipes;
}

}  // namespace

// Returns the path of the cached file for name, running ffmpeg first if no file for the current
// recipe exists. Throws invalid_argument for a name with no recipe and runtime_error if the file
// cannot be made or placed.
std::string testMedia(const std::string& name)
{
    auto recipe = recipes().find(name);
    if (recipe == recipes().end())
        throw std::invalid_argument("no recipe for test media " + name);
    // The cached file is named after its recipe, so a changed recipe makes a new file instead
    // of finding the one an earlier recipe left.
    fs::path folder(QV_TEST_MEDIA_DIR);
    // The first 12 hex digits of the MD5 of the recipe text, so every distinct recipe gets its own
    // cache file.
    std::string key = md5Hex(QByteArray::fromStdString(recipe->second)).left(12).toStdString();
    // For example, "long-groups.m2ts" becomes "long-groups-<key>.m2ts": the key goes between the
    // stem and the extension, so the file keeps its original extension.
    fs::path target = folder / (fs::path(name).stem().string() + "-" + key + fs::path(name).extension().string());
    // Only existence is checked. A file at this name is always complete, because it only appears
    // there through the hard link below.
    if (fs::exists(target))
        return target.string();
    fs::create_directories(folder);
    // Made under a private name and linked into place, so parallel test processes never see half
    // a file, and a file another process already placed (and may be reading) is never replaced.
    fs::path partial = folder / (name + ".partial." + std::to_string(getpid()));
    // -nostdin keeps ffmpeg from reading the terminal, -v error limits its output to errors, and
    // -y overwrites a partial file left by an earlier process with the same pid.
    std::string command = "ffmpeg -nostdin -v error -y " + recipe->second + " '" + partial.string() + "'";
    // A non-zero exit status or a missing output both count as failure; the command is put in the
    // message so it can be rerun by hand.
    if (std::system(command.c_str()) != 0 || !fs::exists(partial))
        throw std::runtime_error("ffmpeg could not make " + name + ": " + command);
    std::error_code linked;
    // A hard link fails rather than overwrite when target already exists, which is how a file
    // placed by another process in the meantime stays untouched. The error_code overload reports
    // that failure instead of throwing.
    fs::create_hard_link(partial, target, linked);
    // The partial name is dropped whether or not the link worked; if it did, target still holds
    // the data through its own link.
    fs::remove(partial);
    // A link error with target present means another process placed the same recipe first, and its
    // file is used. Only a target that is still missing is an error.
    if (linked && !fs::exists(target))
        throw std::runtime_error("could not place " + name + ": " + linked.message());
    return target.string();
}

// Unwraps the result of Asset::inspect and turns a failure into a runtime_error that carries both
// the description and the failure reason.
Asset inspected(const std::string& path)
{
    auto asset = Asset::inspect(path);
    if (!asset)
        throw std::runtime_error(asset.error().description + " " + asset.error().failureReason);
    return asset.value();
}

// Builds a composition with one mutable track of the given type. The track is filled from the
// first track of that type in the named test file: each placement puts its source range at its
// "at" time, in list order. at(0) throws out_of_range if the file has no track of that type, and
// the first insert that returns an error stops the build with a runtime_error.
Composition compositionOf(const std::string& name, MediaType type, const std::vector<Placement>& placements)
{
    // Held by a shared pointer because insertTimeRange takes the asset that way.
    auto asset = std::make_shared<const Asset>(inspected(testMedia(name)));
    int id = asset->tracksWithMediaType(type).at(0).trackID;
    Composition composition;
    CompositionTrack& track = composition.addMutableTrack(type);
    for (const auto& placement : placements)
        if (auto error = track.insertTimeRange(placement.source, asset, id, placement.at))
            throw std::runtime_error(error->description);
    return composition;
}

// This process's folder of scratch files, removed when the process ends.
struct ProcessScratch {
    fs::path root = fs::temp_directory_path() / ("qv-media-" + std::to_string(getpid()));
    ~ProcessScratch()
    {
        // The error_code overload keeps a failed removal from throwing out of a destructor that
        // runs at process exit.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

// Returns this test's scratch folder, "<suite>.<test>" under the process root, or "scratch" when
// called outside a test. Parameterized gtest names contain '/', which makes nested folders;
// create_directories builds them and does nothing if they exist, so calls within one test share
// one folder.
std::string scratchFolder()
{
    // A function-local static, so the root is named once per process and removed by the destructor
    // at exit.
    static ProcessScratch scratch;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
    fs::path folder = scratch.root / name;
    fs::create_directories(folder);
    return folder.string();
}

// Writes bytes to name in this test's scratch folder, truncating any file already there, and
// returns the full path.
std::string writeScratchFile(const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    fs::path path = fs::path(scratchFolder()) / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

std::vector<std::uint8_t> readFile(const std::string& path)
{
    // A file that cannot be opened gives an empty vector: the stream yields end of input at once.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes a scratch copy of a test file with one unsigned field of size bytes overwritten by value.
// The field starts offset bytes after the first occurrence of tag. Throws if the tag is absent or
// the field would run past the end of the file.
std::string patchedCopy(const std::string& name, const std::string& source, const std::string& tag,
                        std::size_t offset, std::uint64_t value, int size, Endian endian)
{
    auto bytes = readFile(testMedia(source));
    auto found = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
    // When the tag is absent, found is end and at becomes the file length plus offset, which the
    // check below rejects together with the absent case.
    auto at = static_cast<std::size_t>(found - bytes.begin()) + offset;
    // For example, a tag found at byte 100 with offset 4 and size 4 needs bytes 104 to 107 to lie
    // inside the file.
    if (found == bytes.end() || at + size > bytes.size())
        throw std::runtime_error("no " + tag + " field to change in " + source);
    for (int i = 0; i < size; ++i) {
        // Value 0x0102 with size 2 is written as 01 02 in Big (shift 8, then 0) and as 02 01 in
        // Little. Bits above size*8 are dropped by the uint8_t cast.
        int shift = 8 * (endian == Endian::Big ? size - 1 - i : i);
        bytes[at + i] = static_cast<std::uint8_t>(value >> shift);
    }
    return writeScratchFile(name, bytes);
}

// Puts the file at source under path while leaving source in place. It hard-links source to a side
// name, then renames that over path, so path always names either the old file or the new one.
void replaceFile(const std::string& source, const std::string& path)
{
    std::string incoming = path + ".incoming";
    // Clears a side file left by an earlier call, since create_hard_link fails when its target
    // name exists.
    fs::remove(incoming);
    fs::create_hard_link(source, incoming);
    fs::rename(incoming, path);
}

// Changes the process-wide working directory to folder for this object's lifetime, remembering the
// previous one. It affects every thread, and the throwing current_path overload fails construction
// if folder is not usable.
InFolder::InFolder(const std::string& folder) : previous_(fs::current_path().string())
{
    fs::current_path(folder);
}

InFolder::~InFolder()
{
    std::error_code ignored;
    // Restores the remembered directory, ignoring errors so the destructor never throws.
    fs::current_path(previous_, ignored);
}

}  // namespace qv::test
