"""Games played here by simple rules and written out as game logs, for the log readers' tests."""
