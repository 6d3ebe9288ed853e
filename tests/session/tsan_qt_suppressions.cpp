// Under ThreadSanitizer: Qt's own worker threads (the raster engine converts images on a thread pool,
// for one) are built without it, so the locks they take are invisible and every hand-over between
// them looks like a race. Reports with a frame inside Qt are dropped; the windows' own hand-over
// between threads (token events, the slot watch) is plain std::mutex and eventfd, which it sees.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libQt6Widgets.so\n";
}
