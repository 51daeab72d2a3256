// A harness of the fixture: the check counts the files, never builds them.
