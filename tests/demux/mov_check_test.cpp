// Recognising movies and reference movies, and the walk of the movie atom.

#include <gtest/gtest.h>

#include "demux/mov.h"
#include "tests/demux/mov_test_support.h"

using namespace movtest;

namespace {
// One video track of `count` samples of 10 bytes, one per chunk.
Track small_video(int count = 3) {
    // The samples lie back to back: with the default count their chunks start at 0, 10 and 20.
    // Sizes and offsets grow together, so each sample has its own chunk, as the single stsc run
    // says.
    Track t;
    t.descriptions = {{"avc1", visual_description(16, 16, 24, 0xFFFF)}};
    t.stts = {{static_cast<uint32_t>(count), 1}};
    t.stsc = {{1, 1, 1}};
    for (int i = 0; i < count; i++) {
        t.sizes.push_back(10);
        t.chunk_offsets.push_back(static_cast<uint32_t>(10 * i));
    }
    return t;
}

// The 30 bytes of media are exactly the three 10-byte samples of small_video. A test that adds
// tracks or samples reaching further has to enlarge the media too.
Movie small_movie() {
    Movie m;
    m.tracks = {small_video()};
    m.media = std::string(30, 'x');
    return m;
}

// Calls mp4_check on a bare demuxer instead of going through demuxer_open, so the answer is the
// check's own. The demuxer reads from the stream, so it is freed before StreamPtr lets the stream
// go.
int check(const std::string &bytes, const ScriptedStreamSetup &setup = {}) {
    StreamPtr s(scripted_stream_create(bytes, setup));
    Demuxer *d = demuxer_new(s.get(), DEMUXER_TYPE_MOV, -1, -1, -2, nullptr);
    int answer = mp4_check(d);
    demuxer_free(d);
    return answer;
}

std::string ftyp() {
    return atom("ftyp", std::string("qt  ") + be32(0));
}
}  // namespace

// A movie needs both a movie atom and media data, in either order; with one of them missing the
// answer is 0.
TEST(MovCheck, RecognisesTheTopLevelLayouts) {
    Movie first = small_movie();
    first.moov_first = true;
    // The movie atom alone, so that each row can choose what stands before and after it.
    std::string moov = movie_atom(small_movie(), 0);
    // In the 64-bit row a size of 1 announces a longer size after the type: high word 0, low word
    // 20, which is 16 bytes of header plus the 4 of "1234". In the row before it, size 4 is
    // smaller than the atom's own 8-byte header, so the walk cannot step over it to the movie.
    const struct {
        const char *name;
        std::string bytes;
        int answer;
    } cases[] = {
        {"movie after the media data", movie_file(small_movie()), DEMUXER_TYPE_MOV},
        {"movie first", movie_file(first), DEMUXER_TYPE_MOV},
        {"a wide atom before the movie counts as media data", ftyp() + atom("wide", "") + moov,
         DEMUXER_TYPE_MOV},
        {"a wide atom after the movie counts as media data", ftyp() + moov + atom("wide", ""),
         DEMUXER_TYPE_MOV},
        {"unknown atoms after the first are skipped", ftyp() + atom("abcd", "123") + moov + atom("mdat", ""),
         DEMUXER_TYPE_MOV},
        {"a movie without media data", ftyp() + moov, 0},
        {"media data without a movie", ftyp() + atom("mdat", "1234"), 0},
        {"an unknown first atom", atom("abcd", "") + moov + atom("mdat", ""), 0},
        {"an atom size below 8 ends the walk", ftyp() + be32(4) + "mdat" + moov, 0},
        {"64-bit sizes use their low word", ftyp() + be32(1) + "mdat" + be32(0) + be32(20) + "1234" + moov,
         DEMUXER_TYPE_MOV},
        {"not a movie at all", std::string("RIFF....AVI LIST"), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(c.bytes), c.answer);
    }
}

TEST(MovCheck, MovieFirstIsRecognisedWithoutReadingTheMediaData) {
    Movie m = small_movie();
    m.moov_first = true;
    m.media = std::string(200000, 'x');
    // An input that can only be read forwards: any media data passed over has to be read, and
    // shows up in the fill count.
    ScriptedStreamSetup pipe;
    pipe.type = STREAM_TYPE_STREAM;
    pipe.flags = 0;
    pipe.seek_hook = false;
    StreamPtr s(scripted_stream_create(movie_file(m), pipe));
    Demuxer *d = demuxer_new(s.get(), DEMUXER_TYPE_MOV, -1, -1, -2, nullptr);
    EXPECT_EQ(mp4_check(d), DEMUXER_TYPE_MOV);
    // The movie is in front, so the check can answer on reaching the media data's header. Reading
    // the 200000 bytes as well would push the count up.
    EXPECT_LE(scripted_source(s.get())->fills, 2);
    demuxer_free(d);

    // Behind the media data, a forward-only input is read through to find the movie.
    m.moov_first = false;
    StreamPtr late(scripted_stream_create(movie_file(m), pipe));
    d = demuxer_new(late.get(), DEMUXER_TYPE_MOV, -1, -1, -2, nullptr);
    EXPECT_EQ(mp4_check(d), DEMUXER_TYPE_MOV);
    EXPECT_GE(scripted_source(late.get())->fills, 200000 / STREAM_REFILL_SIZE);
    demuxer_free(d);
}

// The moov here has neither tracks nor media data beside it; the references alone make it a
// playlist.
TEST(MovCheck, ReferenceMovieQueuesItsReferencesAsAPlaylist) {
    // The payload is 4 zero bytes, the reference type, a 32-bit length and then the URL without a
    // terminator.
    auto rdrf = [](const std::string &url) {
        return atom("rdrf", zeros(4) + "url " + be32(url.size()) + url);
    };
    // The two rmda atoms carry another child, once behind the rdrf and once in front, so the
    // reference must be found in both places.
    std::string rmra = atom("rmra", atom("rmda", rdrf("http://a/1.mov") + atom("rmdr", zeros(8))) +
                                        atom("rmda", atom("rmqu", zeros(4)) + rdrf("2.mov")));
    std::string file = ftyp() + atom("moov", rmra);

    StreamPtr s(file_stream(file));
    Demuxer *d = demuxer_open(s.get(), 0, -1, -1, -2, "ref.mov");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->type, DEMUXER_TYPE_PLAYLIST);
    EXPECT_EQ(d->detected_type, 0);
    // Each reference is one packet on the video queue, in file order, holding just the URL's
    // bytes.
    std::vector<Packet> refs = all_packets(d->video);
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0].data, "http://a/1.mov");
    EXPECT_EQ(refs[1].data, "2.mov");
    demuxer_free(d);
}

TEST(MovCheck, ReferenceLongerThanItsAtomIsCut) {
    // The length claims 1000000 bytes but only 3 are left in the atom. This rdrf also sits
    // directly in the rmra, with no rmda around it.
    std::string rdrf = atom("rdrf", zeros(4) + "url " + be32(1000000) + "abc");
    // The free atom puts readable bytes behind the reference, so a cut at the end of the file
    // instead of the atom's end would give more than "abc".
    std::string file = ftyp() + atom("moov", atom("rmra", rdrf)) + atom("free", "xyz");
    StreamPtr s(file_stream(file));
    Demuxer *d = demuxer_new(s.get(), DEMUXER_TYPE_MOV, -1, -1, -2, nullptr);
    EXPECT_EQ(mp4_check(d), DEMUXER_TYPE_PLAYLIST);
    std::vector<Packet> refs = all_packets(d->video);
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].data, "abc");
    demuxer_free(d);
}

TEST(MovAtoms, KeepsTheLastSampleDescription) {
    Movie m = small_movie();
    m.tracks[0].descriptions = {{"avc1", visual_description(16, 16, 24, 0xFFFF)},
                                {"yv12", visual_description(32, 32, 24, 0xFFFF)}};
    Opened o(movie_file(m));
    ASSERT_NE(o.demuxer, nullptr);
    Mp4Track *track = mp4_movie(o.demuxer)->tracks[0].get();
    // The second description replaces the first, and its yv12 is reported as I420 in both the
    // track and the video header.
    EXPECT_EQ(track->format, fourcc("I420"));
    // The stored description starts behind its 8-byte size and format, which puts the width at
    // byte 24. The first description would give 16 here.
    EXPECT_EQ(mp4_be16(track->sample_description, 24), 32u);
    EXPECT_EQ(o.demuxer->video_headers[0]->format, fourcc("I420"));
}

TEST(MovAtoms, UserDataTextBecomesInfo) {
    auto text = [](const char *type, const std::string &value) {
        // The 16-bit length counts only the text; a 16-bit language code stands between the two.
        return atom(std::string("\xA9") + type, be16(value.size()) + be16(0) + value);
    };
    Movie m = small_movie();
    // The meta atom holds no text record and has to be stepped over for the two texts after it to
    // be found.
    m.udta = text("nam", "A title") + text("day", "2024") + atom("meta", zeros(20)) + text("cpy", "(c) me") +
             text("swr", "tool");
    Opened o(movie_file(m));
    ASSERT_NE(o.demuxer, nullptr);
    using Info = std::vector<std::pair<std::string, std::string>>;
    // Entries keep file order. The "day" text yields none.
    EXPECT_EQ(o.demuxer->info, (Info{{"name", "A title"}, {"copyright", "(c) me"}, {"encoder", "tool"}}));
}

// A size of 0 gives no distance to the next child, so the walk has to stop there while the movie
// still opens.
TEST(MovAtoms, UserDataChildOfSizeZeroEndsTheWalk) {
    Movie m = small_movie();
    m.udta = be32(0) + "abcd" + zeros(16);
    Opened o(movie_file(m));
    ASSERT_NE(o.demuxer, nullptr);
    EXPECT_TRUE(o.demuxer->info.empty());
}

TEST(MovAtoms, UserDataTextCutByTheEndOfTheFileIsDropped) {
    // The file ends inside a text record's header, whose length then reads negative.
    Movie m = small_movie();
    m.udta = atom("\xA9nam", be16(4) + be16(0) + "abcd") + zeros(16);
    std::string file = movie_file(m);
    // Removes the 16 zeros and the last 8 bytes of the 16-byte text atom. Its size and type
    // remain, but its length, language and text are gone.
    file.resize(file.size() - 24);
    Opened o(file);
    ASSERT_NE(o.demuxer, nullptr);
    EXPECT_TRUE(o.demuxer->info.empty());
}

TEST(MovAtoms, The257thTrackEndsTheMovieWalk) {
    Movie m = small_movie();
    m.tracks.assign(257, small_video(1));
    m.udta = atom("\xA9nam", be16(1) + be16(0) + "t");
    Opened o(movie_file(m));
    ASSERT_NE(o.demuxer, nullptr);
    // Tracks 0 to 255 are kept and stay usable, so the movie opens in spite of the extra one.
    EXPECT_EQ(mp4_movie(o.demuxer)->track_count, 256);
    EXPECT_NE(o.demuxer->video_headers[255], nullptr);
    EXPECT_TRUE(o.demuxer->info.empty());  // the user data behind it is not read
}

TEST(MovAtoms, UniformSizeGivesVideoASampleTableAndSoundChunkPackets) {
    Movie m;
    Track video = small_video();
    video.sizes.clear();
    video.uniform_size = 10;
    // With no size list to count, the number of samples must be given beside the uniform size.
    video.sample_count = 3;
    Track sound;
    sound.handler = "soun";
    sound.media_header = "smhd";
    sound.time_scale = 8000;
    sound.descriptions = {{"twos", sound_description(0, 1, 16, 8000)}};
    sound.stts = {{400, 1}};
    // Mono 16-bit sound has 2 bytes a sample, so a chunk of 200 is 400 bytes. The chunks at 30 and
    // 430 follow the video's 30 bytes and end at 830, the length of the media.
    sound.stsc = {{1, 200, 1}};
    sound.uniform_size = 2;
    sound.sample_count = 400;
    sound.chunk_offsets = {30, 430};
    m.tracks = {video, sound};
    m.media = std::string(830, 'x');
    Opened o(movie_file(m));
    ASSERT_NE(o.demuxer, nullptr);
    Mp4Movie *movie = mp4_movie(o.demuxer);
    const Mp4Track &v = *movie->tracks[0];
    EXPECT_FALSE(v.chunk_packets());
    ASSERT_EQ(v.samples.size(), 3u);
    EXPECT_EQ(v.samples[2].size, 10u);
    const Mp4Track &a = *movie->tracks[1];
    EXPECT_TRUE(a.chunk_packets());
    EXPECT_TRUE(a.samples.empty());
    // The single stts run gives every sample the same duration, so one number serves in place of a
    // table.
    EXPECT_EQ(a.constant_duration, 1);
    // Track ids index all the movie's tracks together, not those of one kind.
    EXPECT_EQ(o.demuxer->audio->track_id, 1);
    EXPECT_EQ(o.demuxer->video->track_id, 0);
}

TEST(MovAtoms, ChoosesTheTrackWithTheMostPackets) {
    Movie m = small_movie();
    // Tracks 1 and 2 tie at three packets, and the earlier one wins.
    m.tracks = {small_video(2), small_video(3), small_video(3)};
    Opened o(movie_file(m));
    ASSERT_NE(o.demuxer, nullptr);
    EXPECT_EQ(o.demuxer->video->track_id, 1);
    EXPECT_EQ(o.demuxer->video->header, o.demuxer->video_headers[1]);
    EXPECT_EQ(o.demuxer->video_headers[1]->ds, o.demuxer->video);
    EXPECT_EQ(o.demuxer->audio->track_id, -1);  // nothing to choose

    // A track asked for that has no header of the kind is none.
    Opened asked(movie_file(m), 0, 5);
    ASSERT_NE(asked.demuxer, nullptr);
    // Track 5 does not exist, and track 0, asked for as sound, is video. Both end as -2, unlike
    // the -1 above, where no track was asked for.
    EXPECT_EQ(asked.demuxer->video->track_id, -2);
    EXPECT_EQ(asked.demuxer->audio->track_id, -2);
}

TEST(MovAtoms, NestingBeyondAnyRealFileIsNotFollowed) {
    // Each "mdia" holds the next one, 100000 deep.
    const uint32_t levels = 100000;
    std::string nested;
    nested.reserve(8 * (levels + 1));
    // Written from the outside in, each size covering its own header and all within: the outermost
    // is 800008, the innermost 16, its header plus the empty stbl. A walk recursing once per level
    // could exhaust the stack.
    for (uint32_t i = 0; i < levels; i++) nested += be32(8 * (levels - i + 1)) + "mdia";
    nested += atom("stbl", "");
    Movie m = small_movie();
    m.tracks[0].extra_stbl = nested;
    Opened o(movie_file(m));
    ASSERT_NE(o.demuxer, nullptr);
    // Giving up on the nest must not cost the track its own sample table.
    EXPECT_EQ(mp4_movie(o.demuxer)->tracks[0]->samples.size(), 3u);
}
