#include "platform/dbf/change/ChangeCommit.h"

#include <chrono>
#include <future>
#include <vector>

#include "platform/dbf/change/Journal.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/table/Table.h"

namespace kimset::dbf {

namespace {

void writeMemos(MemoWriter* memos) {
    if (!memos) return;
    for (const auto& w : memos->writes())
        memos->file().writeExact(w.offset, w.bytes.data(), w.bytes.size());
    memos->file().sync();
}

void applyBesideIndexNodes(CommitPlan::IndexUpdate& index, const std::function<void()>& apply) {
    if (!index.rebuild) {
        apply();
        return;
    }
    // The index's new nodes go where no tree leads yet: written on a second
    // thread while the table is written and synced, which takes longest.
    // Where no thread can be started they are written after the table.
    auto nodes = std::async(std::launch::async | std::launch::deferred, [&index] {
        index.rebuild->apply(index.file, 0, TreeReplacement::kUnreachedSteps);
    });
    try {
        apply();
    } catch (...) {
        if (nodes.wait_for(std::chrono::seconds(0)) != std::future_status::deferred) nodes.wait();
        throw;
    }
    nodes.get();
}

// The index's other steps: the roots switched, the old pages freed.
void keepIndex(CommitPlan::IndexUpdate& index) {
    if (index.inPlace) index.inPlace->apply(index.file);
    if (index.rebuild)
        index.rebuild->apply(index.file, TreeReplacement::kUnreachedSteps,
                             TreeReplacement::kStepCount);
}

}  // namespace

void ChangeCommit::run(const Table& table, File& tableFile, CommitPlan& plan,
                       const ApplyToTable& apply, CommitObserver* observer) {
    Journal journal(Journal::pathFor(table.path()), tableFile, plan.targets, plan.index.tags,
                    plan.ranges);
    try {
        writeMemos(plan.memos.get());
        applyBesideIndexNodes(plan.index, [&] { apply(tableFile); });
        keepIndex(plan.index);
        if (observer) observer->applied();
    } catch (...) {
        std::vector<File*> files{&tableFile};
        if (plan.index.file.isOpen()) files.push_back(&plan.index.file);
        if (plan.memos) files.push_back(&plan.memos->file());
        journal.rollBack(files);
        throw;
    }
    journal.commit();
}

void ChangeCommit::rereadAfterCommit(Table& table) noexcept {
    table.rereadIndexWhenAsked();
    table.refreshWhenAsked();
}

}  // namespace kimset::dbf
