#include "packer/command/progress.h"

#include <cinttypes>  // PRIu64

namespace tovras {

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes `line` over the one on the terminal, padding with spaces where
// the new line is shorter (no terminal control sequences needed).
void draw(progress_display& d, const std::string& line) {
    std::string text = "\r" + line;
    // After "100 files" a bare "99 files" would leave a stray "s" behind, so one space covers it
    // and the line is written again to put the cursor at its end.
    if (line.size() < d.shown_length) text += std::string(d.shown_length - line.size(), ' ') + "\r" + line;
    std::fputs(text.c_str(), d.stream);
    std::fflush(d.stream);
    d.shown_length = line.size();
}

}  // namespace

std::string human_size(double bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // The bound of 4 keeps the index inside the table, so larger sizes stay in TiB. 1536 becomes
    // 1.5 KiB.
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

progress_display start_progress(std::FILE* stream, bool terminal) {
    progress_display d;
    d.stream = stream;
    d.terminal = terminal;
    // Both times start equal, so nothing is drawn in the first 100 ms.
    d.start = d.last_shown = std::chrono::steady_clock::now();
    return d;
}

void show_progress(progress_display& d, const archive_progress& p) {
    if (d.stream == nullptr || !d.terminal) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - d.last_shown < std::chrono::milliseconds(100)) return;
    d.last_shown = now;
    const double elapsed = seconds_since(d.start);
    // The average since the start, not the current speed.
    const double rate = elapsed > 0 ? p.bytes_done / elapsed : 0;
    char line[256];
    int n = std::snprintf(line, sizeof line, "tovras-pack: %" PRIu64 "/%" PRIu64 " files, %s of %s, %s/s",
                          p.files_done, p.files_total, human_size(static_cast<double>(p.bytes_done)).c_str(),
                          human_size(static_cast<double>(p.bytes_total)).c_str(), human_size(rate).c_str());
    // The sizes are unsigned, so a done count above the total would wrap. The check on n keeps the
    // append inside the buffer, since snprintf answers the length it wanted, not what fitted.
    if (rate > 0 && p.bytes_total >= p.bytes_done && n > 0 && static_cast<size_t>(n) < sizeof line) {
        // Adding 0.5 rounds to whole seconds: 1000 bytes left at 8 per second give 125, shown as
        // 2:05.
        const auto left = static_cast<uint64_t>((p.bytes_total - p.bytes_done) / rate + 0.5);
        std::snprintf(line + n, sizeof line - n, ", %" PRIu64 ":%02" PRIu64 " left", left / 60, left % 60);
    }
    draw(d, line);
}

void clear_progress(progress_display& d) {
    if (d.stream == nullptr || !d.terminal || d.shown_length == 0) return;
    std::fprintf(d.stream, "\r%*s\r", static_cast<int>(d.shown_length), "");
    std::fflush(d.stream);
    d.shown_length = 0;
}

std::string counted(uint64_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

void show_summary(progress_display& d, const std::string& output, uint64_t files, uint64_t bytes_in,
                  uint64_t bytes_out, const std::string& replaced,
                  const std::vector<std::pair<std::string, std::string>>& collected,
                  const std::vector<std::string>& told) {
    if (d.stream == nullptr) return;
    clear_progress(d);
    for (const auto& [name, folder] : collected)
        std::fprintf(d.stream, "tovras-pack: collected %s from %s\n", name.c_str(), folder.c_str());
    for (const std::string& line : told) std::fprintf(d.stream, "tovras-pack: %s\n", line.c_str());
    const double ratio = bytes_in != 0 ? 100.0 * static_cast<double>(bytes_out) / static_cast<double>(bytes_in) : 0;
    std::fprintf(d.stream,
                 "tovras-pack: %s: %s, %" PRIu64 " bytes in, %" PRIu64 " bytes out (%.1f%%), %.1f s%s\n",
                 output.c_str(), counted(files, "file").c_str(), bytes_in, bytes_out, ratio, seconds_since(d.start),
                 replaced.empty() ? "" : (" (replaced the earlier " + replaced + ")").c_str());
    std::fflush(d.stream);
}

}  // namespace tovras
