#include "settings/AboutSettingsTab.h"

#include "platform/BundleInfo.h"
#include "platform/Localized.h"
#include "platform/SymbolIcon.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

AboutSettingsTab::AboutSettingsTab(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    // Only the top gets a margin, 30 pixels; the sides and bottom get none.
    layout->setContentsMargins(0, 30, 0, 0);
    layout->setSpacing(16);

    // The symbol in the accent colour, as the main window's header draws it.
    auto *symbol = new QLabel;
    symbol->setObjectName(QStringLiteral("AboutSymbol"));
    symbol->setPixmap(SymbolIcon::tinted(SymbolIcon::make(QStringLiteral("camera.viewfinder")), 64,
                                         symbol->palette().color(QPalette::Highlight)));
    symbol->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol);

    auto *name = new QLabel(QStringLiteral("Vorna"));
    QFont title = name->font();
    // The name is 2.2 times the label's default point size.
    title.setPointSizeF(title.pointSizeF() * 2.2);
    title.setBold(true);
    name->setFont(title);
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);

    m_version = new QLabel(versionLine());
    m_version->setAlignment(Qt::AlignCenter);
    // The PlaceholderText role dims the version against the name above it.
    m_version->setForegroundRole(QPalette::PlaceholderText);
    m_version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_version);

    auto *description = new QLabel(localized("A state-of-the-art screenshot tool for Linux.") + u'\n'
                                   + localized("Capture, annotate, beautify, and share."));
    description->setAlignment(Qt::AlignCenter);
    description->setWordWrap(true);
    description->setForegroundRole(QPalette::PlaceholderText);
    // The 40-pixel side margins make the wrapped description break narrower than the page.
    description->setContentsMargins(40, 0, 40, 0);
    layout->addWidget(description);

    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    // The divider gets its own layout so that 60-pixel side margins can make the line shorter than
    // the page.
    auto *dividerRow = new QVBoxLayout;
    dividerRow->setContentsMargins(60, 0, 60, 0);
    dividerRow->addWidget(divider);
    layout->addLayout(dividerRow);

    auto *copyright = new QLabel(localized("Copyright © 2025 The Vorna developers"));
    QFont small = copyright->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    copyright->setFont(small);
    copyright->setAlignment(Qt::AlignCenter);
    copyright->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(copyright);
    // The stretch takes all spare height, so the column stays at the top.
    layout->addStretch(1);
}

QString AboutSettingsTab::versionLine()
{
    // A missing value shows as "?", so with neither known the line reads "Version ? (Build ?)".
    const QString version = BundleInfo::shortVersionString().value_or(QStringLiteral("?"));
    const QString build = BundleInfo::bundleVersion().value_or(QStringLiteral("?"));
    return localized("Version %1 (Build %2)").arg(version, build);
}

void AboutSettingsTab::showEvent(QShowEvent *event)
{
    // The base handler runs first, then the text is refreshed.
    QWidget::showEvent(event);
    m_version->setText(versionLine());
}
