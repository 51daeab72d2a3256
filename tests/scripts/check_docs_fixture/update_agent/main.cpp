// Uses what the fixture's glossary says the agent answers.
int full() { return zuErrTooManyConnections; }
int failed() { return kzuCodeInternalError; }
