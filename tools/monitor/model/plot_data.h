// What the live plot holds: for each plotted row, its numeric values over time, kept for the
// plot's time window only, and written out as CSV on request.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace tarvek::monitor {

struct PlotPoint {
    double seconds;  // since the window was opened
    double value;
    bool startsSegment = false;  // the first point after a gap (no line leads to it)
};

// The colour of a series, the same in every run for the same name: an index into a palette of
// `paletteSize` colours.
std::size_t seriesColourIndex(const std::string& name, std::size_t paletteSize);

class PlotData {
  public:
    explicit PlotData(double windowSeconds = 60.0) : windowSeconds_(windowSeconds) {}

    void setWindow(double seconds);
    double window() const { return windowSeconds_; }

    // Adds a value of the series `name` and drops what has left the window at `seconds`.
    void add(const std::string& name, double seconds, double value);
    // Drops points older than the window before `now`.
    void prune(double now);
    void removeSeries(const std::string& name);
    // Ends the current line of `name`: its next point starts a new one (the instrument was gone
    // or the read failed in between, so nothing is known of that time).
    void breakSeries(const std::string& name);
    void clear() { series_.clear(); }

    const std::deque<PlotPoint>& points(const std::string& name) const;
    std::vector<std::string> names() const;

    // One line per point in time order: "seconds,<name>,<name>..." as the header, then the
    // time and the value of the series that has a point at that time (others left empty).
    std::string toCsv() const;

  private:
    double windowSeconds_;
    std::map<std::string, std::deque<PlotPoint>> series_;
    std::map<std::string, bool> broken_;  // series whose next point starts a segment
};

}  // namespace tarvek::monitor
