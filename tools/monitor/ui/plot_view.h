// The live plot: one line per plotted row over the plot's time window, with the window's
// length to choose and the data to export as CSV.
#pragma once

#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "tools/monitor/model/plot_data.h"

class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;
class QSpinBox;

namespace tarvek::monitor {

class PlotView : public QWidget {
    Q_OBJECT
  public:
    explicit PlotView(PlotData& plotData, QWidget* parent = nullptr);

    // Draws what the data holds, up to `now` seconds.
    void redraw(double now);
    // The lines drawn for a series (one per stretch between gaps), for tests.
    std::vector<QLineSeries*> lines(const std::string& name) const;
    QSpinBox* windowSeconds() const { return window_; }
    QChart* chart() const { return chart_; }
    QValueAxis* timeAxis() const { return time_; }
    QValueAxis* valueAxis() const { return values_; }

    // The widest label of the time axis over its range, in pixels.
    int widestTimeLabel() const;

  signals:
    void exportRequested();

  private:
    // As many ticks on each axis as leave every label room beside the next.
    void fitTicks();

    PlotData& data_;
    QChart* chart_;
    QChartView* view_;
    QValueAxis* time_;
    QValueAxis* values_;
    QSpinBox* window_;
    // The lines of each series, one per stretch without a gap; the first carries the legend.
    std::map<std::string, std::vector<QLineSeries*>> lines_;
};

}  // namespace tarvek::monitor
