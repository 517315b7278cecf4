"""Helpers of the end-to-end tests: the stand-in web site, the X display,
the session bus and keyring, the speech recorder and the program runner.
conftest.py turns them into fixtures."""
