// The native bundle library; its sources arrive area by area.
namespace ostrel::format {}
