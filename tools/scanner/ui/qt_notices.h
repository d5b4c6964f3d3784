// Library failures in a warning message box, captioned with the program's name.
#pragma once

#include <QPointer>
#include <QWidget>

#include "tools/scanner/model/notices.h"

namespace tarvek::scanner {

class QtNotices final : public Notices {
  public:
    void setOwner(QWidget* owner) { owner_ = owner; }
    void libraryFailure(std::string_view text) override;

  private:
    QPointer<QWidget> owner_;
};

}  // namespace tarvek::scanner
