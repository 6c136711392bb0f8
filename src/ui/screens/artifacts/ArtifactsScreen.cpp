/*
 * Builds the artifacts screen and wires it so that the model drives what is seen. A show or the
 * reload button fetches the artifacts from the runtime's task service into the model, while the
 * filter hands its value straight to the model. Both paths end in a model reset, and that reset is
 * what swaps the list and the empty panel.
 */
#include "ui/screens/artifacts/ArtifactsScreen.h"

#include "agent/AgentRuntime.h"
#include "core/text/ArtifactsTexts.h"
#include "core/text/Localisation.h"
#include "projectops/tasks/AgentTaskService.h"
#include "ui/main/ScreenHeader.h"
#include "ui/screens/artifacts/ArtifactsScreenDelegate.h"
#include "ui/screens/artifacts/ArtifactsScreenModel.h"
#include "ui/widgets/EmptyStatePanel.h"
#include "ui/widgets/SegmentedPicker.h"

#include <QListView>
#include <QLocale>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace {

// The filter's segments in their order, each a type's value and its text.
QList<SegmentedPicker::Segment> artifactsScreenSegments()
{
    // The values are compared letter for letter with an artifact's type, except "all", which the
    // model takes as no filter. The constructor's initial selection must stay one of them and
    // equal the model's own starting type.
    return {{QStringLiteral("all"), ArtifactsTexts::all()},
            {QStringLiteral("apk"), ArtifactsTexts::apk()},
            {QStringLiteral("qr"), ArtifactsTexts::qr()},
            {QStringLiteral("log"), ArtifactsTexts::log()},
            {QStringLiteral("file"), ArtifactsTexts::file()}};
}

} // namespace

ArtifactsScreen::ArtifactsScreen(AgentRuntime& runtime, AgentClock clock, QWidget* parent)
    : QWidget(parent),
      m_runtime(runtime),
      m_model(new ArtifactsScreenModel(std::move(clock), this)),
      m_filter(new SegmentedPicker(ArtifactsTexts::type(), artifactsScreenSegments(), QStringLiteral("all"), this)),
      m_list(new QListView(this)),
      m_emptyPanel(new EmptyStatePanel(QStringLiteral("shippingbox"), ArtifactsTexts::noArtifacts(),
                                       ArtifactsTexts::description(), this)),
      m_reloadButton(nullptr)
{
    setObjectName(QStringLiteral("artifacts.content"));
    // Dates and sizes in the language of the texts around them (the screen is built anew when it
    // changes).
    m_model->setLocale(appLocale());

    // The title and the one toolbar action.
    auto* header = new ScreenHeader(ArtifactsTexts::title(), this);
    header->titleLabel()->setObjectName(QStringLiteral("artifacts.title"));
    m_reloadButton = header->addButton(QStringLiteral("artifacts.reload"), QStringLiteral("arrow.clockwise"),
                                       ArtifactsTexts::reload());
    connect(m_reloadButton, &QToolButton::clicked, this, &ArtifactsScreen::reload);

    m_filter->setObjectName(QStringLiteral("artifacts.filter"));
    // Walks the same segments the picker was built from, so every value asked for exists in it.
    for (const SegmentedPicker::Segment& segment : artifactsScreenSegments())
        m_filter->segment(segment.value)->setObjectName(QStringLiteral("artifacts.filter.") + segment.value);
    connect(m_filter, &SegmentedPicker::selectedValueChanged, m_model, &ArtifactsScreenModel::setSelectedType);

    m_list->setObjectName(QStringLiteral("artifacts.list"));
    // The view owns neither its model nor its delegate; the model is a child of the screen and the
    // delegate a child of the list.
    m_list->setModel(m_model);
    m_list->setItemDelegate(new ArtifactsScreenDelegate(m_list));
    // Equal rows: the view measures one, so thousands lay out at once.
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setAccessibleName(ArtifactsTexts::title());

    m_emptyPanel->setObjectName(QStringLiteral("artifacts.empty"));
    m_emptyPanel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    QVBoxLayout* layout = stackUnderHeader(*this, header);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(32, 20, 32, 32);
    body->setSpacing(20);
    body->addWidget(m_filter, 0, Qt::AlignLeft);
    // The list and the panel have the same stretch, and since just one of them is visible at a
    // time, it gets all the height below the filter.
    body->addWidget(m_list, 1);
    body->addWidget(m_emptyPanel, 1);
    layout->addLayout(body, 1);

    // Loading and filtering both reset the model, so this one signal covers each change in the
    // number of rows. The direct call after it sets the first state, with the model still empty.
    connect(m_model, &QAbstractItemModel::modelReset, this, &ArtifactsScreen::showListOrPanel);
    showListOrPanel();
}

ArtifactsScreen::~ArtifactsScreen() = default;

QString ArtifactsScreen::selectedType() const
{
    return m_model->selectedType();
}

void ArtifactsScreen::reload()
{
    AgentTaskService* tasks = m_runtime.taskService();
    // Without a task service the model gets an empty list, which clears earlier rows and brings up
    // the panel.
    m_model->setArtifacts(tasks ? tasks->allArtifacts() : QList<AgentArtifact>());
}

void ArtifactsScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, such as a restore from minimised; they do
    // not read the list again.
    if (event->spontaneous())
        return;
    // Read once the show has returned, as a task of its own; a screen gone by then reads nothing.
    QMetaObject::invokeMethod(this, &ArtifactsScreen::reload, Qt::QueuedConnection);
}

void ArtifactsScreen::showListOrPanel()
{
    const bool empty = m_model->rowCount() == 0;
    m_list->setVisible(!empty);
    m_emptyPanel->setVisible(empty);
}
