#include "process/argument_table.h"

#include <array>
#include <cstdlib>

#include <fmt/format.h>

namespace vorlen {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr ArgumentRange kPositive{0.0, kInf, true};
constexpr ArgumentRange kNonNegative{0.0, kInf, false};
constexpr ArgumentRange kFraction{0.0, 1.0, false};

// Rows that several commands share.
constexpr ArgumentRow kMaterialName{
    "-name", "material", ArgumentValue::kString, ArgumentScale::kNone, "", "required", 0.0,
    "a name no earlier coating or deposition used", std::nullopt,
    "Material %s in -name argument already defined. Choose another name.", std::nullopt,
    "fault", "The material name, shown in the legend."};
constexpr ArgumentRow kMaterialType{
    "-type", "material_type", ArgumentValue::kString, ArgumentScale::kNone, "", "required", 0.0,
    "any", std::nullopt, "", std::nullopt, "",
    "The material type, by which `etch` and `release` select their targets."};
constexpr ArgumentRow LayerThicknessRow(std::string_view description) {
  return {"-thickness", "thickness", ArgumentValue::kDecimal, ArgumentScale::kNanometres, "nm",
          "required", 0.0, "above 0", kPositive,
          "Invalid -thickness argument: Thickness needs to be positive.", std::nullopt, "fault",
          description};
}
constexpr ArgumentRow ColorRow(std::string_view description) {
  return {"-color", "color", ArgumentValue::kColor, ArgumentScale::kNone, "0 to 255, P in %",
          "required unless `-scolor`", 0.0, "R, G, B 0 to 255; P 0 to 100", std::nullopt,
          "Invalid value(s) in -color argument", std::nullopt, "fault", description};
}
constexpr ArgumentRow ScolorRow(std::string_view fault, std::string_view description) {
  return {"-scolor", "color", ArgumentValue::kString, ArgumentScale::kNone, "", "none", 0.0,
          "a name of `colors.txt`", std::nullopt, fault, std::nullopt, "fault", description};
}
constexpr ArgumentRow AlphaRow(std::string_view description) {
  return {"-alpha", "alpha", ArgumentValue::kDecimal, ArgumentScale::kNone, "fraction", "1", 1.0,
          "0 to 1", kFraction, "Invalid -alpha argument", std::nullopt, "fault", description};
}
constexpr ArgumentRow TargetsRow(std::string_view description) {
  return {"-targets", "targets", ArgumentValue::kTypes, ArgumentScale::kNone, "", "required", 0.0,
          "types of earlier coatings and depositions", std::nullopt,
          "Target etch type %s is undefined", std::nullopt, "fault", description};
}
constexpr ArgumentRow StepNameRow(std::string_view range_text, std::string_view fault,
                                std::string_view description) {
  return {"-name", "step_name", ArgumentValue::kString, ArgumentScale::kNone, "", "required", 0.0,
          range_text, std::nullopt, fault, std::nullopt,
          fault.empty() ? std::string_view() : std::string_view("fault"), description};
}

constexpr std::array kSettingsRows = {
    ArgumentRow{"-version", "(checked only)", ArgumentValue::kInteger, ArgumentScale::kNone, "",
                "required", 4.0, "4", ArgumentRange{4.0, 4.0},
                "This version of Vorlen is only compatible with process files with version 4.",
                std::nullopt, "fault",
                "The process-language version: 4 is the one this program reads."},
    ArgumentRow{"-N", "grid_n", ArgumentValue::kInteger, ArgumentScale::kNone, "nodes", "1000",
                1000.0, "200 to 2000", ArgumentRange{200.0, 2000.0},
                "Value of -N argument needs to be between 200 and 2000", std::nullopt, "fault",
                "Grid nodes along x. The grid spans 1.2 times the window, so the node spacing is "
                "1.2 × `-dx` / (N − 1); the count along y follows from the spacing. Run time and "
                "memory grow with N²."},
    ArgumentRow{"-angle", "camera_angle", ArgumentValue::kInteger, ArgumentScale::kNone,
                "degrees", "30", 30.0, "0 to 90", ArgumentRange{0.0, 90.0},
                "Camera angle should be between 0 and 90 degrees", ArgumentRange{-kInf, 89.0},
                "fault; 90 is taken as 89, with a WARNING",
                "Elevation of the camera above the horizon in the pictures."},
    ArgumentRow{"-use_nm", "(reader: lateral unit)", ArgumentValue::kNone, ArgumentScale::kNone,
                "", "absent", 0.0, "", std::nullopt, "", std::nullopt, "",
                "Lateral lengths of the following lines (`location`, `-res` of `photo`) are "
                "nanometres instead of micrometres."},
    ArgumentRow{"-heights", "show_heights", ArgumentValue::kNone, ArgumentScale::kNone, "",
                "absent", 0.0, "", std::nullopt, "", std::nullopt, "",
                "The pictures mark the height of the top surface at a lattice of points (ten per "
                "row), above the substrate's initial top, in tenths of a nanometre (ångström)."},
    ArgumentRow{"-legend", "show_legend", ArgumentValue::kNone, ArgumentScale::kNone, "", "absent",
                0.0, "", std::nullopt, "", std::nullopt, "",
                "The pictures show a legend of the layers' colours and names."},
};

constexpr std::string_view kLateralUnit = "µm (nm with `-use_nm`)";
constexpr std::array kLocationRows = {
    ArgumentRow{"-x", "window_x", ArgumentValue::kDecimal, ArgumentScale::kLateral, kLateralUnit,
                "required", 0.0, "any", std::nullopt, "", std::nullopt, "",
                "Left edge of the window."},
    ArgumentRow{"-y", "window_y", ArgumentValue::kDecimal, ArgumentScale::kLateral, kLateralUnit,
                "required", 0.0, "any", std::nullopt, "", std::nullopt, "",
                "Lower edge of the window."},
    ArgumentRow{"-dx", "window_dx", ArgumentValue::kDecimal, ArgumentScale::kLateral,
                kLateralUnit, "required", 0.0, "above 0", kPositive, "Invalid -dx argument",
                std::nullopt, "fault", "Width of the window."},
    ArgumentRow{"-dy", "window_dy", ArgumentValue::kDecimal, ArgumentScale::kLateral,
                kLateralUnit, "required", 0.0, "above 0; kept between dx / 4 and dx", kPositive,
                "Invalid -dy argument", std::nullopt,
                "fault; inside it, a value above `-dx` is lowered to `-dx` and one below a "
                "quarter of `-dx` raised to it, with a WARNING",
                "Height of the window."},
};

constexpr std::array kGdsRows = {
    ArgumentRow{"-cell", "cell_name", ArgumentValue::kString, ArgumentScale::kNone, "",
                "required", 0.0, "a cell of the layout", std::nullopt, "", std::nullopt,
                "fault when the run lays the grid",
                "The cell, flattened with all the cells it places, whose polygons are cut to the "
                "window."},
};

constexpr std::array kDepositionRows = {
    kMaterialName,
    kMaterialType,
    LayerThicknessRow("Thickness grown on flat ground."),
    ArgumentRow{"-sc", "step_coverage", ArgumentValue::kDecimal, ArgumentScale::kNone,
                "fraction", "0.1", 0.1, "0.1 to 1", ArgumentRange{-kInf, 1.0},
                "Invalid -sc argument: step coverage need to be between 0.0 and 1.0",
                ArgumentRange{0.1, kInf}, "fault above 1; below 0.1 taken as 0.1, with a WARNING",
                "Step coverage: sideways growth on walls relative to the thickness (1: "
                "conformal)."},
    ColorRow("Colour of the layer: red, green, blue scaled by the brightness percentage P. Wins "
           "over `-scolor`."),
    ScolorRow("Color name is not a recognized X11 color",
            "Colour of the layer by name (the X11 colour names, such as `beige` or `steelblue`)."),
    AlphaRow("Opacity of the layer in the pictures (0: invisible, 1: opaque)."),
};

constexpr std::array kCoatingRows = {
    kMaterialName,
    kMaterialType,
    LayerThicknessRow("Thickness before the levelling."),
    ArgumentRow{"-dop", "dop", ArgumentValue::kDecimal, ArgumentScale::kNone, "fraction", "1",
                1.0, "0 to 1", kFraction, "Invalid -dop argument", std::nullopt, "fault",
                "Degree of planarisation: 0 conformal, 1 levelled over 2.2 times the thickness."},
    ColorRow("Colour of the layer, as for `deposition`."),
    ScolorRow("Color name is unrecognized", "Colour of the layer by name."),
    AlphaRow("Opacity of the layer in the pictures."),
};

constexpr std::array kPhotoRows = {
    ArgumentRow{"-name", "photo_name", ArgumentValue::kString, ArgumentScale::kNone, "",
                "required", 0.0, "any (need not be unique)", std::nullopt, "", std::nullopt, "",
                "Name of the step, shown under its picture."},
    ArgumentRow{"-mask_id", "mask_id, mask_datatype", ArgumentValue::kMaskId,
                ArgumentScale::kNone, "", "required", 0.0,
                "L or L/D, each 0 to 65535", ArgumentRange{0.0, 65535.0},
                "Invalid -mask_id value", std::nullopt, "fault",
                "The layout layer L whose polygons form the mask, all its datatypes; `L/D`: only "
                "the polygons of datatype D of layer L."},
    ArgumentRow{"-type", "dark_mask", ArgumentValue::kInteger, ArgumentScale::kNone, "",
                "required", 0.0, "0 or 1", ArgumentRange{0.0, 1.0},
                "Invalid -type argument: mask type needs to be  1 (dark type) or 0 (clear type)",
                std::nullopt, "fault",
                "0: clear mask, resist outside the polygons; 1: dark mask, resist inside them."},
    ArgumentRow{"-res", "resolution", ArgumentValue::kDecimal, ArgumentScale::kLateral,
                kLateralUnit, "required", 0.0, "0 or more", kNonNegative,
                "Invalid -res argument: needs to be a positive decimal number or 0.0",
                std::nullopt, "fault",
                "Lithographic resolution: the diameter over which the mask is rounded (a "
                "majority of the nodes within half of it decides). 0 keeps the mask as drawn."},
    ArgumentRow{"-taper", "taper", ArgumentValue::kInteger, ArgumentScale::kNone, "degrees",
                "60", 60.0, "0 or more", std::nullopt, "", std::nullopt,
                "none: the photo step takes a value above 89 as 89",
                "Side-wall angle of the resist from the horizontal (90: vertical)."},
    ArgumentRow{"-thickness", "thickness", ArgumentValue::kDecimal, ArgumentScale::kNanometres,
                "nm", "required", 0.0, "above 0", kPositive,
                "Invalid -thickness argument: Thickness needs to be positive.", std::nullopt,
                "fault", "Thickness of the resist."},
};

constexpr std::array kEtchRows = {
    StepNameRow("a name no earlier etch used", "Step name of etch process %s already exists",
              "Name of the step."),
    TargetsRow("The material types to remove, up to the next argument name. Every material of "
             "each type defined above the line is a target."),
    ArgumentRow{"-depth", "depth", ArgumentValue::kDecimal, ArgumentScale::kNanometres, "nm",
                "required", 0.0, "0 or more", kNonNegative,
                "Invalid -depth argument: Depth cannot be negative.", std::nullopt, "fault",
                "Depth of the etch front below the surface."},
    ArgumentRow{"-iso", "iso", ArgumentValue::kDecimal, ArgumentScale::kNone, "fraction",
                "required", 0.0, "0 to 5", ArgumentRange{0.0, 5.0},
                "The value of the -iso argument needs to be between 0.0 (anisotropic) and 5.0",
                std::nullopt, "fault",
                "Isotropy: sideways reach of the front relative to the depth (0: straight down, "
                "1: as far sideways as down)."},
};

constexpr std::array kStripRows = {
    StepNameRow("a name no earlier strip used", "Step name of strip process %s already exists",
              "Name of the step."),
};

constexpr std::array kReleaseRows = {
    StepNameRow("a name no earlier release used", "Step name of release process %s already exists",
              "Name of the step."),
    TargetsRow("The material types to remove, as for `etch`."),
};

const std::array kTables = {
    CommandTable{"settings", kSettingsRows, false, true},
    CommandTable{"location", kLocationRows, false, true},
    CommandTable{"gds", kGdsRows, false, false},
    CommandTable{"deposition", kDepositionRows, true, true},
    CommandTable{"coating", kCoatingRows, true, true},
    CommandTable{"photo", kPhotoRows, true, true},
    CommandTable{"etch", kEtchRows, true, true},
    CommandTable{"strip", kStripRows, true, true},
    CommandTable{"release", kReleaseRows, true, true},
};

constexpr std::array<std::string_view, 9> kColumns = {
    "Argument", "Value", "Member", "Unit", "Default", "Range", "Out of range", "Meaning", ""};

std::string_view ValueText(ArgumentValue value) {
  switch (value) {
    case ArgumentValue::kNone: return "none";
    case ArgumentValue::kString: return "string";
    case ArgumentValue::kDecimal: return "decimal";
    case ArgumentValue::kInteger: return "integer";
    case ArgumentValue::kColor: return "4 integers R G B P";
    case ArgumentValue::kTypes: return "one or more strings";
    case ArgumentValue::kMaskId: return "integer or integer/integer";
  }
  return "";
}

}  // namespace

std::span<const CommandTable> CommandTables() { return kTables; }

const CommandTable* FindCommandTable(std::string_view command) {
  for (const CommandTable& t : kTables) {
    if (t.command == command) return &t;
  }
  return nullptr;
}

const CommandTable& Table(std::string_view command) {
  const CommandTable* t = FindCommandTable(command);
  if (t == nullptr) std::abort();
  return *t;
}

const ArgumentRow* FindRow(const CommandTable& table, std::string_view name) {
  for (const ArgumentRow& row : table.rows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

const ArgumentRow& Row(const CommandTable& table, std::string_view name) {
  const ArgumentRow* row = FindRow(table, name);
  if (row == nullptr) std::abort();  // a name the reader asks for must be in its table
  return *row;
}

std::span<const std::string_view> ArgumentTableColumns() {
  return std::span<const std::string_view>(kColumns.data(), kColumns.size() - 1);
}

std::string ArgumentTableMarkdown(const CommandTable& table) {
  std::string text = "|";
  for (std::string_view c : ArgumentTableColumns()) text += fmt::format(" {} |", c);
  text += "\n|";
  for (std::size_t i = 0; i < ArgumentTableColumns().size(); ++i) text += "---|";
  text += "\n";
  auto code = [](std::string_view s) {
    return s.empty() || s.front() == '(' ? std::string(s) : fmt::format("`{}`", s);
  };
  for (const ArgumentRow& row : table.rows) {
    std::string members;
    // "mask_id, mask_datatype" shows each member as code.
    for (std::size_t start = 0; start < row.member.size();) {
      std::size_t end = row.member.find(", ", start);
      if (end == std::string_view::npos) end = row.member.size();
      if (!members.empty()) members += ", ";
      members += code(row.member.substr(start, end - start));
      start = end + 2;
    }
    std::string out = std::string(row.out_of_range_text);
    if (out.starts_with("fault") && !row.fault.empty()) {
      std::string fault(row.fault);
      // The message's %s stands for the value the line gave.
      for (std::size_t at = fault.find("%s"); at != std::string::npos; at = fault.find("%s")) {
        fault.replace(at, 2, "…");
      }
      out = fmt::format("fault \"{}\"{}", fault, out.substr(5));
    }
    text += fmt::format("| `{}` | {} | {} | {} | {} | {} | {} | {} |\n", row.name,
                        ValueText(row.value), members, row.unit, row.default_text, row.range_text,
                        out, row.description);
  }
  return text;
}

}  // namespace vorlen
