"""Helpers the Python tests share: seeded deals, argument types, payload builders, ranking forms."""
