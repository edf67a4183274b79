#pragma once

namespace kimset::dbf {

// Watches a commit (crash tests stop the process at a step).
class CommitObserver {
  public:
    virtual ~CommitObserver() = default;
    // The change is applied to the table and its index, the journal not yet removed.
    virtual void applied() = 0;
};

}  // namespace kimset::dbf
