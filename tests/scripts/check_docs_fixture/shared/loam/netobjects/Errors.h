// Constants the fixture's glossary names.
inline constexpr unsigned short zuErrTooManyConnections = 1030;
inline constexpr unsigned short zuErrVersionMismatch = 775;
inline constexpr unsigned short kzuCodeInternalError = 261;
