#include "app/ModeGroup.h"

#include "components/SettingsStore.h"
#include "windows/Controls.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>

#include <functional>

namespace {

constexpr int kModeGroupHeight = 72;

// Enter or Return in a field that has no line edit of its own (a plain combo box).
class EnterKeyFilter : public QObject {
public:
    EnterKeyFilter(QObject *parent, std::function<void()> onEnter) : QObject(parent), m_onEnter(std::move(onEnter)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                m_onEnter();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onEnter;
};

QHBoxLayout *leftAlignedRow(std::initializer_list<QWidget *> widgets)
{
    auto *line = new QHBoxLayout;
    line->setSpacing(4);
    for (QWidget *w : widgets)
        line->addWidget(w);
    line->addStretch();
    return line;
}

} // namespace

ModeGroup::ModeGroup(QWidget *parent, const char *name, const QString &title)
    : QGroupBox(parent), m_grid(new QGridLayout(this))
{
    setObjectName(QString::fromLatin1(name));
    setTitle(title);
    setFixedHeight(kModeGroupHeight);
    m_grid->setContentsMargins(6, 0, 6, 2);
    m_grid->setHorizontalSpacing(4);
    m_grid->setVerticalSpacing(2);
    // What the fields show is always what is in force.
    connect(this, &ModeGroup::busy, this, [this](bool running) {
        for (QWidget *field : std::as_const(m_fields))
            field->setEnabled(!running);
    });
}

void ModeGroup::addFieldRow(std::initializer_list<QWidget *> widgets)
{
    m_grid->addLayout(leftAlignedRow(widgets), 0, 0);
    m_fields = widgets;
}

void ModeGroup::addButtonRow(QPushButton *start, const char *captureName, const char *settingsName,
                             const char *barName, const char *sendName, const char *logName,
                             std::initializer_list<QWidget *> after)
{
    m_capture = makeButton(this, captureName, QStringLiteral("存盘.."));
    m_settings = makeButton(this, settingsName, QStringLiteral("设置.."));
    m_bar = makeToolBar(this, barName);
    m_send = makeToolButton(m_bar, sendName, QStringLiteral("发送工具"));
    m_log = makeToolButton(m_bar, logName, QStringLiteral("日志"));
    m_bar->addWidget(m_send);
    m_bar->addSeparator();
    m_bar->addWidget(m_log);
    auto *row = leftAlignedRow({start, m_capture, m_settings, m_bar});
    for (QWidget *w : after)
        row->insertWidget(row->count() - 1, w);   // before the stretch
    m_grid->addLayout(row, 1, 0);
}

void ModeGroup::startOnEnter(std::initializer_list<QWidget *> fields, QPushButton *start, const QString &startCaption)
{
    const auto clickToStart = [start, startCaption] {
        if (start->text() == startCaption && start->isEnabled())
            start->click();
    };
    for (QWidget *field : fields) {
        auto *combo = qobject_cast<QComboBox *>(field);
        auto *edit = combo ? combo->lineEdit() : qobject_cast<QLineEdit *>(field);
        if (edit)
            connect(edit, &QLineEdit::returnPressed, this, clickToStart);
        else
            field->installEventFilter(new EnterKeyFilter(field, clickToStart));
    }
}

void loadField(SettingsStore &store, const stored::Text &setting, QLineEdit *field)
{
    if (const auto value = store.readValue(setting))
        field->setText(*value);
}
