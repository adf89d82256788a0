// The application's start, watched from outside: a private Xvfb, each round the application started
// afresh over a copy of one seeded data folder (so the unlock screen shows) or an empty one (onboarding),
// and its processor time (utime + stime of /proc/PID/stat) read when its window is mapped, at its
// last drawing before the window stood still for half a second, and a second after that. A bare Qt Widgets window, started in the same
// rounds, is the floor.
//
//   start_bench [ROUNDS] [unlock|onboarding] [VAEL...]   (under dbus-run-session, as a desktop has a bus)

#include "bench/ui/WindowDriver.h"

#include <sys/stat.h>

namespace {

using namespace vael::windowbench;

struct Round {
    double cpuMapped = 0, cpuSettled = 0, cpuLater = 0;
    double wallMapped = 0, wallSettled = 0;
};

struct Figures {
    std::vector<double> cpuMapped, cpuSettled, cpuLater, wallMapped, wallSettled;
    void add(const Round& r) {
        cpuMapped.push_back(r.cpuMapped);
        cpuSettled.push_back(r.cpuSettled);
        cpuLater.push_back(r.cpuLater);
        wallMapped.push_back(r.wallMapped);
        wallSettled.push_back(r.wallSettled);
    }
};

class Starter {
public:
    explicit Starter(std::string binDir) : binDir_(std::move(binDir)) {}
    ~Starter() {
        if (dpy_) XCloseDisplay(dpy_);
        if (xvfb_ > 0) {
            ::kill(xvfb_, SIGTERM);
            int status;
            ::waitpid(xvfb_, &status, 0);
        }
        std::error_code ignored;
        if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
    }

    // A vault seeded once (or none, for onboarding); each round starts from a copy of it.
    void prepare(bool withVault) {
        char pattern[] = "/tmp/vael-start-bench-XXXXXX";
        if (!::mkdtemp(pattern)) die("mkdtemp failed");
        home_ = pattern;
        for (const char* sub : {"/home", "/seed", "/config", "/cache", "/run"}) std::filesystem::create_directories(home_ + sub);
        std::filesystem::permissions(home_ + "/run", std::filesystem::perms::owner_all);
        if (!withVault) return;
        auto env = environment("/seed");
        const auto pid = spawn({binDir_ + "/window_bench_seed", "10", home_ + "/import.csv"}, env);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("seeding the vault failed");
    }

    void startServer() {
        xvfb_ = startXvfb(display_);
        dpy_ = XOpenDisplay(display_.c_str());
        if (!dpy_) die("cannot open " + display_);
        int error;
        int major = 1, minor = 1;
        if (!XDamageQueryExtension(dpy_, &damageEvent_, &error) || !XDamageQueryVersion(dpy_, &major, &minor))
            die("no XDamage");
        XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
        XSync(dpy_, False);
    }

    // One start of `program`: its figures, then it is ended.
    Round run(const std::string& program) {
        const std::string data = "/data-" + std::to_string(++rounds_);
        std::filesystem::copy(home_ + "/seed", home_ + data, std::filesystem::copy_options::recursive);
        auto env = environment(data);
        env.push_back("DISPLAY=" + display_);
        env.push_back("QT_QPA_PLATFORM=xcb");
        const int devnull = ::open("/dev/null", O_WRONLY);
        const auto start = Clock::now();
        const pid_t pid = spawn({program}, env, devnull, devnull);
        ::close(devnull);

        Round round;
        Window window = 0;
        Clock::time_point lastDraw{};
        const auto limit = start + std::chrono::seconds(20);
        // Mapped, then drawn until still for half a second; the processor time a second after that
        // shows that work moved behind the first frame is still done.
        while (Clock::now() < limit) {
            while (XPending(dpy_)) {
                XEvent event;
                XNextEvent(dpy_, &event);
                const auto now = Clock::now();
                if (event.type == MapNotify && !window && !event.xmap.override_redirect) {
                    round.cpuMapped = cpuMs(pid);
                    round.wallMapped = between(start, now);
                    window = event.xmap.window;
                    // Freed with the window.
                    XDamageCreate(dpy_, window, XDamageReportRawRectangles);
                } else if (event.type == damageEvent_ + XDamageNotify) {
                    const auto& notify = reinterpret_cast<XDamageNotifyEvent&>(event);
                    if (notify.drawable == window) {
                        round.cpuSettled = cpuMs(pid);
                        round.wallSettled = between(start, now);
                        lastDraw = now;
                    }
                }
            }
            if (lastDraw != Clock::time_point{} && Clock::now() - lastDraw > std::chrono::milliseconds(500)) break;
            pollfd fds{ConnectionNumber(dpy_), POLLIN, 0};
            ::poll(&fds, 1, 5);
        }
        if (!window || round.wallSettled == 0) die(program + " did not show a window");
        ::usleep(1000000);
        round.cpuLater = cpuMs(pid);

        ::kill(pid, SIGTERM);
        int status;
        for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(20000);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        // Whatever is still queued about the old window.
        XSync(dpy_, True);
        std::error_code ignored;
        std::filesystem::remove_all(home_ + data, ignored);
        return round;
    }

private:
    std::vector<std::string> environment(const std::string& data) const {
        return {"HOME=" + home_ + "/home", "XDG_DATA_HOME=" + home_ + data, "XDG_CONFIG_HOME=" + home_ + "/config",
                "XDG_CACHE_HOME=" + home_ + "/cache", "XDG_RUNTIME_DIR=" + home_ + "/run"};
    }

    std::string binDir_, home_, display_;
    pid_t xvfb_ = 0;
    Display* dpy_ = nullptr;
    int damageEvent_ = 0;
    int rounds_ = 0;
};

std::string loadAverage() {
    std::ifstream load("/proc/loadavg");
    std::string text;
    std::getline(load, text);
    return text;
}

void print(const char* what, const Figures& f) {
    std::printf("%s\n    cpu ms at map %4.0f (%s), at the last draw %4.0f (%s), 1 s later %4.0f | "
                "wall ms to map %4.0f, to the last draw %4.0f\n",
                what, median(f.cpuMapped), spread(f.cpuMapped).c_str(), median(f.cpuSettled), spread(f.cpuSettled).c_str(),
                median(f.cpuLater), median(f.wallMapped), median(f.wallSettled));
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const std::string screen = argc > 2 ? argv[2] : "unlock";
    if (rounds < 1 || (screen != "unlock" && screen != "onboarding")) {
        std::fprintf(stderr, "usage: start_bench [ROUNDS] [unlock|onboarding] [VAEL...]\n");
        return 2;
    }
    const std::string binDir = std::filesystem::canonical("/proc/self/exe").parent_path();
    // The build's own application, or several (an earlier build beside this one), started in turns.
    std::vector<std::string> programs{binDir + "/../../app/vael"};
    if (argc > 3) programs.assign(argv + 3, argv + argc);
    programs.insert(programs.begin(), binDir + "/start_bench_bare_window");
    ::signal(SIGPIPE, SIG_IGN);

    Starter starter(binDir);
    starter.prepare(screen == "unlock");
    starter.startServer();
    std::printf("== %s screen, %d rounds, load before: %s\n", screen.c_str(), rounds, loadAverage().c_str());
    // One start of each first, not counted: the file cache and font caches are then warm for all.
    for (const auto& program : programs) starter.run(program);
    std::vector<Figures> figures(programs.size());
    for (int round = 0; round < rounds; ++round)
        for (std::size_t i = 0; i < programs.size(); ++i) figures[i].add(starter.run(programs[i]));
    for (std::size_t i = 0; i < programs.size(); ++i)
        print(i == 0 ? "bare Qt window" : std::filesystem::weakly_canonical(programs[i]).c_str(), figures[i]);
    std::printf("== load after: %s\n", loadAverage().c_str());
    return 0;
}
