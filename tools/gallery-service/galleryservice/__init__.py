"""The local gallery service: one module per group of calls, all registered on one router."""
