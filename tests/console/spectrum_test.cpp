#include "console/spectrum.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/audio_out.h"
#include "console/displays.h"
#include "console/screen.h"
#include "engine/synth.h"
#include "tests/support/device_feed.h"
#include "tests/support/jack_server.h"
#include "tests/support/patches.h"
#include "tests/support/screen_rows.h"

namespace {

class SpectrumTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpEngine(48000);
        ClearScreen();
    }
    std::vector<float> fft = std::vector<float>(spectrumFftValues, 0.0f);
};

TEST_F(SpectrumTest, BandLayouts) {
    const struct {
        uint32_t rate;
        int octave;
        int first0, end0;     // band 0's bins [first, end)
        int band, first, end;  // another band's
        int count, cut;
    } cases[] = {
        {48000, 4, 22, 23, 79, 2080, 2204, 80, 87},
        // Band 0 finds its end at bin 1 too: it takes bin 0 alone, and the
        // next bands take bin 1 while their rounded edges stay at 2.
        {48000, 0, 0, 1, 2, 1, 2, 80, 135},
        {48000, 0, 0, 1, 3, 1, 2, 80, 135},
        {48000, 8, 347, 368, 42, 3926, 4096, 43, 39},
        {48000, 5, 43, 46, 78, 3926, 4096, 79, 75},
        {44100, 5, 47, 50, 77, 4034, 4096, 78, 75},
        {44100, 4, 24, 25, 79, 2264, 2398, 80, 87},
        // Above about 16,860 times the base the first ends fall on bin 0:
        // those bands take bin 0 alone.
        {192000, 0, 0, 1, 1, 0, 1, 80, 135},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, octave " << c.octave);
        SpectrumBands bands;
        SpectrumBandsSetup(bands, c.rate, noteFrequency[12 * c.octave]);
        EXPECT_EQ(bands.first[0], c.first0);
        EXPECT_EQ(bands.end[0], c.end0);
        EXPECT_EQ(bands.first[c.band], c.first);
        EXPECT_EQ(bands.end[c.band], c.end);
        EXPECT_EQ(bands.count, c.count);
        EXPECT_EQ(bands.cut, c.cut);
        for (int b = 1; b < bands.count; b++) {
            // Contiguous apart from the one-bin bands, never outside the bins.
            EXPECT_GE(bands.first[b], bands.end[b - 1] - 1) << "band " << b;
            EXPECT_LT(bands.first[b], bands.end[b]) << "band " << b;
            EXPECT_LE(bands.end[b], spectrumBins) << "band " << b;
        }
    }
}

// Silence: blue where there is data, tinted from 20 kHz, red beyond the
// last bin, in all eight rows.
TEST_F(SpectrumTest, SilenceShowsTintedAndMissingColumns) {
    const struct {
        uint32_t rate;
        int octave;
        int cut, count;
    } cases[] = {{48000, 4, 80, 80}, {48000, 8, 39, 43}, {44100, 5, 75, 78}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, octave " << c.octave);
        SpectrumBands bands;
        SpectrumBandsSetup(bands, c.rate, noteFrequency[12 * c.octave]);
        DrawSpectrumBands(fft.data(), bands);
        std::string row = AttrRun(c.cut, 0x10) + AttrRun(c.count - c.cut, 0x50) + AttrRun(80 - c.count, 0x40);
        for (int r = 0; r < 8; r++) EXPECT_EQ(Attrs(r, 0, 80), row) << "row " << r;
        EXPECT_EQ(ScreenChars(Coord{0, 0}, 640), std::string(640, '\0'));
        EXPECT_EQ(Attrs(8, 0, 1), "07");
        // Output all zeros is drawn without its FFT, cell for cell as the
        // FFT of it draws.
        std::vector<float> silence(spectrumSamples, 0.0f), ofSilence(spectrumFftValues, 1.0f);
        SpectrumOf(silence.data(), ofSilence.data());
        DrawSpectrumBands(ofSilence.data(), bands);
        Screen viaFft = screen;
        ClearScreen();
        DrawSpectrum(silence.data(), c.rate, noteFrequency[12 * c.octave]);
        for (int r = 0; r < spectrumRows; r++)
            for (int x = 0; x < spectrumColumns; x++) {
                EXPECT_EQ(screen.cells[r][x].ch, viaFft.cells[r][x].ch) << r << "," << x;
                EXPECT_EQ(screen.cells[r][x].attr, viaFft.cells[r][x].attr) << r << "," << x;
            }
    }
}

// Band values at the row thresholds: exactly 4^-r starts row r's cap,
// exactly twice that the upper cap, four times a full cell.
TEST_F(SpectrumTest, ThresholdsCountForTheirRow) {
    SpectrumBands bands;
    for (int b = 0; b < 80; b++) {  // band b is bin b alone
        bands.first[b] = b;
        bands.end[b] = b + 1;
    }
    bands.count = 80;
    bands.cut = 6;
    const struct {
        float re, im;  // of the band's bin; value = 4096 (re^2 + im^2)
        int end;       // a band of two bins halves the value
        const char* column;  // rows 0..7: . empty, l lower, u upper, F full
    } cases[] = {
        {1.0f / 64, 0.0f, 1, "lFFFFFFF"},         // 1
        {1.0f / 64, 1.0f / 64, 1, "uFFFFFFF"},    // 2
        {2.0f / 64, 0.0f, 1, "FFFFFFFF"},         // 4
        {1.0f / 128, 0.0f, 1, ".lFFFFFF"},        // 1/4
        {1.0f / 8192, 1.0f / 8192, 1, ".......u"},  // 2 / 16384
        {1.0f / 8192, 0.0f, 1, ".......l"},       // 1 / 16384
        {0.99f / 8192, 0.0f, 1, "........"},      // just below
        {1.0f / 64, 1.0f / 64, 2, "lFFFFFFF"},    // 2 over two bins: 1
        {1.0f / 64, 0.0f, 1, "lFFFFFFF"},         // tinted band 6
    };
    const int count = sizeof cases / sizeof cases[0];
    for (int i = 0; i < count; i++) {
        fft[2 * i] = cases[i].re;
        fft[2 * i + 1] = cases[i].im;
        bands.end[i] = i + cases[i].end;
    }
    DrawSpectrumBands(fft.data(), bands);
    for (int i = 0; i < count; i++) {
        SCOPED_TRACE(cases[i].column);
        uint8_t tint = i >= bands.cut ? 0x40 : 0x00;
        for (int r = 0; r < 8; r++) {
            CharInfo cell = screen.cells[r][i];
            CharInfo want;
            switch (cases[i].column[r]) {
            case 'l': want = {0xDC, 0x17}; break;
            case 'u': want = {0xDF, 0x27}; break;
            case 'F': want = {0x00, 0x20}; break;
            default: want = {0x00, 0x10}; break;
            }
            EXPECT_EQ(cell.ch, want.ch) << "row " << r;
            EXPECT_EQ(cell.attr, want.attr | tint) << "row " << r;
        }
    }
}

// The offline renderer draws one frame of live displays after its last
// block, the spectrum from the rendered output: the bands around the note
// played rise above the rest. Runs the program built next to this test.
TEST(SpectrumRender, RenderedScreenShowsTheNote) {
    namespace fs = std::filesystem;
    fs::path orva = ORVA_BINARY;
    if (!fs::exists(orva)) GTEST_SKIP() << "no " << orva;
    std::string dir = testing::TempDir() + "orva-spectrum-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    fs::path score = fs::path(dir) / "a.score", wav = fs::path(dir) / "a.wav", dump = fs::path(dir) / "a.txt";
    // Note 69 (440 Hz), held to the end, sits in column 69 - 48 = 21.
    std::ofstream(score) << "0 note 69 100\n0.5 end\n";
    std::string out;
    int status = RunCommand(orva.string() + " render " + score.string() + " -o " + wav.string() + " --screen " +
                                dump.string() + " 2>&1",
                            &out);
    ASSERT_EQ(status, 0) << out;
    std::ifstream in(dump);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    fs::remove_all(dir);
    ASSERT_EQ(lines.size(), 101u);
    // Rows 0..7 of the attribute half: count the coloured (non-blue) cells
    // of each column.
    auto height = [&](int column) {
        int n = 0;
        for (int r = 0; r < 8; r++) n += lines[51 + r].substr(2 * column, 2) != "10";
        return n;
    };
    EXPECT_GE(height(21), 6);
    EXPECT_EQ(height(0), 0);  // 130 Hz: nothing there
    EXPECT_GT(height(21), height(15));
    // The sawtooth's harmonics: an octave up (column 33) shows too.
    EXPECT_GT(height(33), 0);
    // The key row and the oscilloscope were drawn too: the held note's key
    // in its sustain colour, a trace of half blocks in rows 29..48.
    EXPECT_EQ(lines[51 + 8].substr(2 * 21, 2), "70");
    int glyphs = 0;
    for (int r = 29; r < 49; r++)
        for (const char* g : {"\u2580", "\u2584"})
            for (size_t at = lines[r].find(g); at != std::string::npos; at = lines[r].find(g, at + 1)) glyphs++;
    EXPECT_EQ(glyphs, 80);
}

// Whole frames while the null device renders on its own thread: the
// displays read the renderer's state only through the engine's view and
// the patch under the lock (the thread sanitizer build checks that), and
// show the note that sounds.
TEST(LiveDisplays, FramesWhileTheDeviceRenders) {
    SetUpInstrument(48000);
    SetHeavyPatch();
    AudioOptions options;
    options.api = AudioApi::Null;
    ASSERT_TRUE(OpenAudio(options, TestInstrumentSource()));
    StartAudio();
    PostNoteOn(synth, 60, 100);  // column 12 of the spectrum and the key row
    ClearScreen();
    for (int frame = 0; frame < 25; frame++) {
        DrawLiveDisplaysFromDevice(synth);
        std::this_thread::sleep_for(std::chrono::milliseconds(6));
    }
    PostReleaseNote(synth, 60);
    DrawLiveDisplaysFromDevice(synth);
    CloseAudio();
    EXPECT_NE(Attrs(8, 12, 1), "07");
    int height = 0;
    for (int r = 0; r < 8; r++) height += screen.cells[r][12].attr != 0x10;
    EXPECT_GE(height, 4);
}

}  // namespace
