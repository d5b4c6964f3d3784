// The plot's data window.
#include "tools/monitor/model/plot_data.h"

#include <algorithm>
#include <cstdio>

namespace tarvek::monitor {

namespace {

std::string number(double value) {
    char text[32];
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
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

}  // namespace

void PlotData::setWindow(double seconds) {
    windowSeconds_ = seconds;
}

void PlotData::add(const std::string& name, double seconds, double value) {
    series_[name].push_back(PlotPoint{seconds, value});
    prune(seconds);
}

void PlotData::prune(double now) {
    const double oldest = now - windowSeconds_;
    for (auto& [name, points] : series_) {
        while (!points.empty() && points.front().seconds < oldest) {
            points.pop_front();
        }
    }
}

void PlotData::removeSeries(const std::string& name) {
    series_.erase(name);
}

const std::deque<PlotPoint>& PlotData::points(const std::string& name) const {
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
