#pragma once

// What a project tab is busy with; the main window's busy overlay shows it. `adding` and
// `refreshing` count 1-based through the candidates of an import and the stored projects of the
// one-time refresh.
enum class ProjectActivityCase { adding, refreshing, idle, discovering };

// One tab's activity. `Project` only tells the three tabs' activities apart as types
// (AndroidProjectActivity, MacProjectActivity, WebProjectActivity); they read the same. Two
// activities are equal when they are the same case with the same counts. Made only through the
// four factories, so `idle` and `discovering` never carry counts.
template <class Project>
class ProjectActivity {
public:
    // Idle.
    ProjectActivity() = default;

    static ProjectActivity adding(int current, int total) { return {ProjectActivityCase::adding, current, total}; }
    static ProjectActivity refreshing(int current, int total)
    {
        return {ProjectActivityCase::refreshing, current, total};
    }
    static ProjectActivity idle() { return {}; }
    static ProjectActivity discovering() { return {ProjectActivityCase::discovering, 0, 0}; }

    ProjectActivityCase kind() const { return m_kind; }
    // Both 0 unless adding or refreshing.
    int current() const { return m_current; }
    int total() const { return m_total; }
    bool isIdle() const { return m_kind == ProjectActivityCase::idle; }

    friend bool operator==(const ProjectActivity&, const ProjectActivity&) = default;

private:
    ProjectActivity(ProjectActivityCase kind, int current, int total)
        : m_kind(kind), m_current(current), m_total(total)
    {
    }

    ProjectActivityCase m_kind = ProjectActivityCase::idle;
    int m_current = 0;
    int m_total = 0;
};
