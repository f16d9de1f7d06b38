// Keeps the library non-empty until its first module lands.
namespace Ky { int kyFoundationPlaceholder = 0; }
