// The demo's iris view painting pictures of the sizes users open, in a real
// window (under Xvfb when run by ctest): how long one redraw of the view
// takes, and how large the bitmap it keeps is, for a 320 x 280 eye and an
// 8000 x 8000 picture, at 100 % (scrolled to the middle, as the view shows
// a large picture) and fitted into the window. Goal: every redraw under
// 10 ms, and the bitmap no larger than the window's client area.
//
// Cases:
//   - Paint: the paint handler's work (PaintTo into a memory DC of the
//     client size) with nothing changed since the last paint;
//   - Scroll: the same after the view moved by one pixel, so the shown
//     part is made again each time.
// The counter view_mb is what the process's resident memory grew by from
// before the picture was handed to the view to after its first paint (the
// view's copy of the picture, 3 bytes a pixel, and what it draws from).
// The baseline is a plain blit of a bitmap of the client size into the same
// memory DC: the least a redraw can cost here; the counter x_blit gives each
// case's time as a multiple of it (the baseline runs first).
//
// Self-checking: the painted centre must show the picture pixel under it
// (the picture's pixels say where they lie), and the kept bitmap must be no
// larger than the client area; a miss ends the case with an error (exit
// status 1).
#include <benchmark/benchmark.h>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "coordinate_picture.hpp"
#include "wxKEView.h"

using Vantor::Biometrics::Gui::wxKEView;

namespace {

struct Window {
    wxFrame *frame = nullptr;
    wxKEView *view = nullptr;
    int imageWidth = 0;
    int imageHeight = 0;
    double viewMegabytes = 0.0;

    Window(int width, int height) : imageWidth(width), imageHeight(height) {
        // The main window's view is about 880 x 470 pixels.
        frame = new wxFrame(nullptr, wxID_ANY, "view bench", wxPoint(0, 0), wxSize(900, 500));
        view = new wxKEView(frame, wxID_ANY);
        frame->Show();
        Pump();
        const double before = ResidentMegabytes();
        view->SetImage(ktest::CoordinatePicture(width, height));
        const wxSize client = view->GetClientSize();
        wxBitmap target(client.x, client.y, 24);
        {
            wxMemoryDC memory(target);
            view->PaintTo(memory);
        }
        viewMegabytes = ResidentMegabytes() - before;
    }
    // The process's resident memory now.
    static double ResidentMegabytes() {
        FILE *status = std::fopen("/proc/self/status", "r");
        if (!status) return 0.0;
        char line[256];
        double kb = 0.0;
        while (std::fgets(line, sizeof line, status)) {
            if (std::sscanf(line, "VmRSS: %lf", &kb) == 1) break;
        }
        std::fclose(status);
        return kb / 1024.0;
    }
    ~Window() {
        frame->Destroy();
        Pump();
    }
    static void Pump() {
        for (int i = 0; i < 20 && wxTheApp->Pending(); ++i) wxTheApp->Dispatch();
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
    void Zoom(bool fit) {
        wxCommandEvent event(wxEVT_MENU, fit ? Vantor::Gui::ID_ZOOM_FIT : Vantor::Gui::ID_ZOOM_100);
        event.SetEventObject(view);
        view->HandleWindowEvent(event);
        Pump();
    }
    // Empty when the painted centre shows the picture pixel under it and
    // the bitmap fits the client area; else what is wrong.
    std::string Check(const wxBitmap &painted) const {
        const wxImage shot = painted.ConvertToImage();
        const wxRect picture = view->PictureRect();
        const wxSize client = view->GetClientSize();
        const int x = std::max(picture.x, 0) + std::min(picture.width, client.x) / 2;
        const int y = std::max(picture.y, 0) + std::min(picture.height, client.y) / 2;
        const double zoom = view->GetZoom();
        const double ex = (x - picture.x + 0.5) / zoom, ey = (y - picture.y + 0.5) / zoom;
        const int r = shot.GetRed(x, y), g = shot.GetGreen(x, y), b = shot.GetBlue(x, y);
        int px = 0, py = 0;
        ktest::CoordinateOf(r, g, b, &px, &py);
        auto near = [zoom](int got, double expected) {
            const double low = std::fmod(expected, 4096.0);
            return std::fabs(got - low) <= 1.0 + 0.5 / zoom;
        };
        if (!near(px, ex) || !near(py, ey)) return "the painted picture is wrong";
        const wxBitmap &kept = view->GetShownBitmap();
        if (!kept.IsOk() || kept.GetWidth() > client.x || kept.GetHeight() > client.y)
            return "the kept bitmap is larger than the window";
        return std::string();
    }
};

std::unique_ptr<Window> &TheWindow() {
    static std::unique_ptr<Window> window;
    return window;
}

Window &WindowFor(int width, int height, bool fit) {
    std::unique_ptr<Window> &window = TheWindow();
    if (!window || window->imageWidth != width || window->imageHeight != height) {
        window.reset();
        window = std::make_unique<Window>(width, height);
    }
    window->Zoom(fit);
    return *window;
}

enum Mode { kPaint, kScroll };

// The baseline's time per blit, in seconds (0 until it has run).
double g_blitSeconds = 0.0;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Redraw(benchmark::State &state, Mode mode) {
    const int size = static_cast<int>(state.range(0));
    const int width = size == 320 ? 320 : size, height = size == 320 ? 280 : size;
    const bool fit = state.range(1) != 0;
    Window &window = WindowFor(width, height, fit);
    const wxSize client = window.view->GetClientSize();
    wxBitmap target(client.x, client.y, 24);
    int step = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (mode == kScroll) {
            const wxPoint start = window.view->GetViewStart();
            window.view->Scroll(start.x + ((step++ & 1) ? -1 : 1), start.y);
        }
        wxMemoryDC memory(target);
        window.view->PaintTo(memory);
    }
    const double perRedraw = Seconds(start) / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    if (g_blitSeconds > 0) state.counters["x_blit"] = perRedraw / g_blitSeconds;
    {
        wxMemoryDC memory(target);
        window.view->PaintTo(memory);
    }
    const std::string failure = window.Check(target);
    if (!failure.empty()) state.SkipWithError(failure.c_str());
    state.counters["bitmap_px"] = window.view->GetShownBitmap().IsOk()
                                      ? double(window.view->GetShownBitmap().GetWidth()) *
                                            window.view->GetShownBitmap().GetHeight()
                                      : 0.0;
    state.counters["client_px"] = double(client.x) * client.y;
    state.counters["view_mb"] = window.viewMegabytes;
    state.SetLabel(wxString::Format("%d x %d, %s", width, height, fit ? "fit" : "100 %").ToStdString());
}

void BM_ViewPaint(benchmark::State &state) { Redraw(state, kPaint); }
void BM_ViewScroll(benchmark::State &state) { Redraw(state, kScroll); }

// The baseline: one blit of a client-sized bitmap.
void BM_PlainBlit(benchmark::State &state) {
    Window &window = WindowFor(320, 280, false);
    const wxSize client = window.view->GetClientSize();
    wxBitmap source(ktest::CoordinatePicture(client.x, client.y));
    wxBitmap target(client.x, client.y, 24);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        wxMemoryDC memory(target);
        memory.DrawBitmap(source, 0, 0);
    }
    g_blitSeconds = Seconds(start) / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void Sizes(benchmark::internal::Benchmark *b) {
    b->Unit(benchmark::kMillisecond)->MinTime(0.5);
    for (int size : {320, 8000})
        for (int fit : {0, 1}) b->Args({size, fit});
}

BENCHMARK(BM_PlainBlit)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ViewPaint)->Apply(Sizes);
BENCHMARK(BM_ViewScroll)->Apply(Sizes);

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (!wxEntryStart(argc, argv) || !wxTheApp || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "demo_view_bench: the toolkit did not start (no display?)\n");
        return 1;
    }
    struct Reporter : benchmark::ConsoleReporter {
        bool failed = false;
        void ReportRuns(const std::vector<Run> &runs) override {
            for (const Run &run : runs) failed = failed || run.error_occurred;
            ConsoleReporter::ReportRuns(runs);
        }
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    TheWindow().reset();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return reporter.failed ? 1 : 0;
}
