/*
 * Lets the user check and edit the camera values read back from the packed task file, then stores
 * the confirmed ones in the project. The entry function at the end packs the project, opens the
 * dialog on the resulting groups and turns the collected values into overrides. Inside the dialog
 * a group, its controls and its tab share one index, so the lists behind them must stay in step.
 * The groups copied at construction are not edited: a reset reads from them, and collecting lays
 * the widget values over a fresh copy.
 */
#include "app/camera_params_dialog.h"

#include "app/camera_pack.h"
#include "core/project_record.h"
#include "ui/dialog_buttons.h"
#include "ui/user_prompts.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Both limits act through setRange, and a spin box clamps what it is given: a principal point of
// -5 would be shown, and later collected, as 0.
constexpr double kPixelMax = 10000000.0;
constexpr double kDistortionLimit = 10.0;
// Listed in parameter order: name k belongs to parameter 4 + k, so p1 at k = 3 is parameter 7.
// Reordering the names alone would put a label on the wrong value.
const char* const kDistortionNames[] = {"k1", "k2", "k3", "p1", "p2"};

// A box never narrower than its widest value (prefix, sign and every decimal) in the studio's
// style: the layout may not squeeze it below that, and the dialog grows instead.
void fitWidestValue(QDoubleSpinBox* spin, int minimumWidth)
{
    // Polishing applies the style sheet's font and padding, which the size hint depends on. The
    // hint also depends on range, decimals and prefix, so callers set those before they call this.
    spin->ensurePolished();
    spin->setMinimumWidth(qMax(minimumWidth, spin->minimumSizeHint().width()));
}

// The object name is the bare parameter name and repeats on each camera page, so a lookup by name
// has to start from the page rather than the dialog.
QDoubleSpinBox* pixelSpin(QWidget* page, const QString& name)
{
    auto* spin = new QDoubleSpinBox(page);
    spin->setObjectName(name);
    spin->setRange(0.0, kPixelMax);
    spin->setDecimals(3);
    spin->setSingleStep(1.0);
    spin->setPrefix(name + QLatin1Char(' '));
    fitWidestValue(spin, 120);
    return spin;
}

// Eight decimals keep small coefficients: 0.00001234 would become 0 with the three decimals used
// for pixel values.
QDoubleSpinBox* distortionSpin(QWidget* page, const QString& name)
{
    auto* spin = new QDoubleSpinBox(page);
    spin->setObjectName(name);
    spin->setRange(-kDistortionLimit, kDistortionLimit);
    spin->setDecimals(8);
    spin->setSingleStep(0.0001);
    spin->setPrefix(name + QLatin1Char(' '));
    fitWidestValue(spin, 100);
    return spin;
}

QCheckBox* lockBox(QWidget* page, const QString& name, const QString& tip)
{
    auto* box = new QCheckBox(QStringLiteral("锁定"), page);
    box->setObjectName(name);
    box->setToolTip(tip);
    return box;
}

} // namespace

CameraParamsDialog::CameraParamsDialog(QWidget* parent, const QList<CameraGroupInfo>& cameraGroups)
    : QDialog(parent), groups(cameraGroups)
{
    setWindowTitle(QStringLiteral("相机参数确认"));
    resize(720, 420);

    tabWidget = new QTabWidget(this);
    tabWidget->setObjectName(QStringLiteral("cameraTabs"));
    // The order matters: buildCameraPage appends its controls to the page list, so building group
    // 1 before group 0 would pair the controls with the wrong group.
    for (int i = 0; i < groups.size(); ++i) {
        const int tab = tabWidget->addTab(buildCameraPage(i), cameraTabTitle(groups[i], i));
        tabWidget->setTabToolTip(tab, groups[i].group);
    }

    QDialogButtonBox* buttons = addOkCancelRow(this, QStringLiteral("确定"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabWidget, 1);
    layout->addWidget(buttons);
}

CameraParamsDialog::~CameraParamsDialog() = default;

QWidget* CameraParamsDialog::buildCameraPage(int index)
{
    const CameraGroupInfo& g = groups.at(index);
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("cameraPage%1").arg(index));
    auto* layout = new QVBoxLayout(page);

    // The label renders HTML, so the camera name is escaped before it goes between the tags.
    // Passing the three strings in one arg call also keeps a percent sign in the name from being
    // taken for a place marker.
    auto* heading = new QLabel(QStringLiteral("<b>%1</b>\u3000%2×%3")
                                   .arg(g.exifId.isEmpty() ? QStringLiteral("未知机型") : g.exifId.toHtmlEscaped(),
                                        QString::number(g.width), QString::number(g.height)),
                               page);
    heading->setObjectName(QStringLiteral("headingLabel"));
    layout->addWidget(heading);
    auto* source = new QLabel(QStringLiteral("参数来源：%1").arg(focalSourceDescription(g.focalSource)), page);
    source->setObjectName(QStringLiteral("sourceLabel"));
    // An estimated focal length is the one the user should look at.
    source->setStyleSheet(g.focalSource == 5 ? QStringLiteral("color: #d98032;") : QStringLiteral("color: #8b8f99;"));
    layout->addWidget(source);
    layout->addSpacing(8);

    CameraPageControls c;
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->addWidget(new QLabel(QStringLiteral("焦距 (px)"), page), 0, 0);
    c.fx = pixelSpin(page, QStringLiteral("fx"));
    c.fy = pixelSpin(page, QStringLiteral("fy"));
    grid->addWidget(c.fx, 0, 1);
    grid->addWidget(c.fy, 0, 2);
    c.lockFocal = lockBox(page, QStringLiteral("lockFocal"), QStringLiteral("空三平差中固定焦距"));
    grid->addWidget(c.lockFocal, 0, 6);

    grid->addWidget(new QLabel(QStringLiteral("主点 (px)"), page), 1, 0);
    c.cx = pixelSpin(page, QStringLiteral("cx"));
    c.cy = pixelSpin(page, QStringLiteral("cy"));
    grid->addWidget(c.cx, 1, 1);
    grid->addWidget(c.cy, 1, 2);
    c.lockPrincipalPoint = lockBox(page, QStringLiteral("lockPrincipalPoint"), QStringLiteral("空三平差中固定主点"));
    grid->addWidget(c.lockPrincipalPoint, 1, 6);

    grid->addWidget(new QLabel(QStringLiteral("畸变"), page), 2, 0);
    // The five coefficients fill columns 1 to 5, which is why the lock boxes of all three rows sit
    // in column 6.
    for (int k = 0; k < 5; ++k) {
        QDoubleSpinBox* spin = distortionSpin(page, QLatin1String(kDistortionNames[k]));
        c.distortion.append(spin);
        grid->addWidget(spin, 2, 1 + k);
    }
    c.lockDistortion = lockBox(page, QStringLiteral("lockDistortion"), QStringLiteral("空三平差中固定 k1/k2/k3/p1/p2"));
    grid->addWidget(c.lockDistortion, 2, 6);
    layout->addLayout(grid);

    // One focal length for both axes: each box follows the other without echoing back.
    QDoubleSpinBox* fx = c.fx;
    QDoubleSpinBox* fy = c.fy;
    // Blocking signals stops only the notification; the other box still updates its own value and
    // text. That box is also the connection's context, so the lambda cannot run after it is
    // destroyed.
    connect(fx, &QDoubleSpinBox::valueChanged, fy, [fy](double v) {
        const QSignalBlocker block(fy);
        fy->setValue(v);
    });
    connect(fy, &QDoubleSpinBox::valueChanged, fx, [fx](double v) {
        const QSignalBlocker block(fx);
        fx->setValue(v);
    });

    layout->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* next = new QPushButton(QStringLiteral("确定"), page);
    next->setObjectName(QStringLiteral("nextButton"));
    // The test keeps the target inside the tab range: with three tabs, pages 0 and 1 move on to 1
    // and 2, and page 2 stays where it is.
    connect(next, &QPushButton::clicked, this, [this, index] {
        if (index + 1 < tabWidget->count())
            tabWidget->setCurrentIndex(index + 1);
    });
    auto* reset = new QPushButton(QStringLiteral("重置"), page);
    reset->setObjectName(QStringLiteral("resetButton"));
    reset->setToolTip(QStringLiteral("恢复为初始读取/估计的数值与锁定状态"));
    connect(reset, &QPushButton::clicked, this, [this, index] { resetPage(index); });
    row->addWidget(next);
    row->addWidget(reset);
    layout->addLayout(row);

    // The controls must be in the list first, because resetPage returns at once for an index the
    // list does not hold yet and the boxes would keep their defaults.
    pages.append(c);
    resetPage(index);
    return page;
}

void CameraParamsDialog::resetPage(int index)
{
    if (index < 0 || index >= pages.size() || index >= groups.size())
        return;
    const CameraPageControls& c = pages.at(index);
    const CameraGroupInfo& g = groups.at(index);
    // A short parameter list reads as if padded with zeros: with four values stored, the five
    // distortion boxes get 0.
    const auto parameter = [&g](int i) { return i < g.parameters.size() ? g.parameters.at(i) : 0.0; };
    {
        // Without the blockers the mirroring between fx and fy would run here: for a stored 3650.2
        // and 3651.0, setting fy last would push 3651.0 into fx as well.
        const QSignalBlocker bx(c.fx), by(c.fy), bcx(c.cx), bcy(c.cy);
        c.fx->setValue(parameter(0));
        c.fy->setValue(parameter(1));
        c.cx->setValue(parameter(2));
        c.cy->setValue(parameter(3));
    }
    for (int k = 0; k < c.distortion.size(); ++k)
        c.distortion[k]->setValue(parameter(4 + k));
    c.lockFocal->setChecked(g.lockFlags & CameraOverride::LockFocal);
    c.lockPrincipalPoint->setChecked(g.lockFlags & CameraOverride::LockPrincipalPoint);
    c.lockDistortion->setChecked(g.lockFlags & CameraOverride::LockDistortion);
}

QList<CameraGroupInfo> CameraParamsDialog::collectOverrides() const
{
    // Starting from a copy carries the members that have no widget through unchanged.
    QList<CameraGroupInfo> result = groups;
    for (int i = 0; i < result.size() && i < pages.size(); ++i) {
        const CameraPageControls& c = pages.at(i);
        QList<double> p(9, 0.0);
        // The list is laid out as focal length twice, principal point, then the five coefficients,
        // the same order resetPage reads. The values are those of the boxes, already rounded and
        // clamped: 3650.12345 comes back as 3650.123.
        p[0] = p[1] = c.fx->value();
        p[2] = c.cx->value();
        p[3] = c.cy->value();
        for (int k = 0; k < c.distortion.size(); ++k)
            p[4 + k] = c.distortion[k]->value();
        result[i].parameters = p;
        // The flags are rebuilt from the three boxes rather than merged into the old value, so
        // clearing a box clears its bit.
        result[i].lockFlags = (c.lockFocal->isChecked() ? CameraOverride::LockFocal : 0)
                              | (c.lockPrincipalPoint->isChecked() ? CameraOverride::LockPrincipalPoint : 0)
                              | (c.lockDistortion->isChecked() ? CameraOverride::LockDistortion : 0);
    }
    return result;
}

bool openCameraParams(QWidget* parent, ProjectRecord& project, ProjectSession* session)
{
    const QString title = QStringLiteral("相机参数");
    // Tested before the hold and the pack, so a project without images costs no engine run.
    if (project.images.isEmpty()) {
        UserPrompts::current().information(parent, title, QStringLiteral("工程还没有影像，请先导入影像。"));
        return false;
    }
    // The project's run waits until the whole step is over, the dialog included: the step
    // rewrites its task files and then its camera overrides.
    const SessionRunHold hold(session);
    const QList<CameraGroupInfo> groups = readCameraGroupsViaPack(parent, project, session);
    // An empty list stands for a failed pack as well as a cancelled one. The pack step has already
    // told the user about a failure, so no second message is shown.
    if (groups.isEmpty())
        return false;

    CameraParamsDialog dialog(parent, groups);
    if (dialog.exec() != QDialog::Accepted)
        return false;

    // The whole list is replaced, so an override for a group that the current pack no longer
    // yields is dropped.
    QList<CameraOverride> overrides;
    for (const CameraGroupInfo& g : dialog.collectOverrides())
        overrides.append({g.group, g.parameters, g.lockFlags});
    project.cameraOverrides = overrides;
    if (!project.save()) {
        UserPrompts::current().warning(parent, title, QStringLiteral("警告：项目文件保存失败"));
        return false;
    }
    return true;
}
