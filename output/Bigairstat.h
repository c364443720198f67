#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class Bigairstat;
}

// A large read-out of two live-stream numbers side by side; the first turns
// red when it falls to 23 or below.
class Bigairstat : public QDialog
{
    Q_OBJECT
public:
    explicit Bigairstat(QWidget* parent = nullptr);
    ~Bigairstat() override;

    void updateStat(int a, int b);

private:
    std::unique_ptr<Ui::Bigairstat> ui;
};
