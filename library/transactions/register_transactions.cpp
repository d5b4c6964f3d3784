// Filled in by the transactions work in progress.
