// Keeps the support library non-empty whatever else it holds.
