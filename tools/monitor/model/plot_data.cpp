// The plot's data window.
#include "tools/monitor/model/plot_data.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace tarvek::monitor {

namespace {

std::string number(double value) {
    char text[32];
    // Nine significant digits, so 0.1 prints as 0.1 and 123456789012 as 1.23456789e+11.
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// A series name may hold a comma or a quotation mark: quote it as CSV does.
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        // A quotation mark is doubled inside the quoted field, so a"b becomes "a""b".
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

}  // namespace

void PlotData::setWindow(double seconds) {
    // Nothing is dropped here; the new window takes effect at the next add or prune.
    windowSeconds_ = seconds;
}

std::size_t seriesColourIndex(const std::string& name, std::size_t paletteSize) {
    // FNV-1a: fixed by the text alone, unlike the standard library's hash or the order in which
    // series happen to appear.
    uint32_t hash = 2166136261u;
    for (const char c : name) {
        hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    }
    // A palette of no colours gives index 0 instead of a division by zero.
    return paletteSize == 0 ? 0 : hash % paletteSize;
}

void PlotData::add(const std::string& name, double seconds, double value) {
    // The pending break is read into the new point and then cleared, so only one point starts a
    // segment. A series' first point has no pending break.
    bool& broken = broken_[name];
    series_[name].push_back(PlotPoint{seconds, value, broken});
    broken = false;
    prune(seconds);
}

void PlotData::breakSeries(const std::string& name) {
    // A series with no points yet is not marked, so a break asked for before its first point is
    // lost.
    if (series_.count(name) != 0) {
        broken_[name] = true;
    }
}

void PlotData::prune(double now) {
    const double oldest = now - windowSeconds_;
    for (auto& [name, points] : series_) {
        // The comparison is strict: with a 60-second window at 100 s, a point at 40 s stays and
        // one at 39.9 s goes.
        while (!points.empty() && points.front().seconds < oldest) {
            points.pop_front();
        }
    }
}

void PlotData::removeSeries(const std::string& name) {
    series_.erase(name);
    broken_.erase(name);
}

const std::deque<PlotPoint>& PlotData::points(const std::string& name) const {
    // A static empty deque lets an unknown name return a reference too.
    static const std::deque<PlotPoint> kNone;
    const auto found = series_.find(name);
    return found == series_.end() ? kNone : found->second;
}

std::vector<std::string> PlotData::names() const {
    std::vector<std::string> out;
    for (const auto& [name, points] : series_) {
        out.push_back(name);
    }
    return out;
}

std::string PlotData::toCsv() const {
    std::string csv = "seconds";
    std::vector<std::pair<double, std::pair<std::size_t, double>>> rows;
    std::size_t column = 0;
    for (const auto& [name, points] : series_) {
        csv += "," + csvField(name);
        for (const PlotPoint& point : points) {
            rows.push_back({point.seconds, {column, point.value}});
        }
        ++column;
    }
    csv += "\n";
    // Each point is its own row, even when two series share a time; the stable sort keeps such
    // rows in column order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [seconds, cell] : rows) {
        csv += number(seconds);
        for (std::size_t c = 0; c < series_.size(); ++c) {
            csv += ",";
            if (c == cell.first) {
                csv += number(cell.second);
            }
        }
        csv += "\n";
    }
    return csv;
}

}  // namespace tarvek::monitor
