import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { Button } from "./Button";
import { TextField } from "./TextField";

describe("Button", () => {
  it("while loading ignores clicks and reads Loading... whatever its content", async () => {
    const onClick = vi.fn();
    render(
      <Button loading onClick={onClick}>
        Save
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Loading..." });
    await userEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
    expect(button).toBeDisabled();
  });
});

describe("TextField", () => {
  it.each([
    { label: "Email", required: true, star: true },
    { label: "Email", required: false, star: false },
    { label: undefined, required: true, star: false },
  ])("label $label, required $required: star $star", ({ label, required, star }) => {
    const { container } = render(<TextField label={label} required={required} value="" onChange={() => undefined} />);
    expect(container.querySelector(".qm-field__required") !== null).toBe(star);
  });

  it("reports the typed text and shows its error line", async () => {
    const onChange = vi.fn();
    render(<TextField label="Name" value="" error="Name is required" onChange={onChange} />);
    await userEvent.type(screen.getByLabelText("Name"), "A");
    expect(onChange).toHaveBeenCalledWith("A");
    expect(screen.getByRole("alert")).toHaveTextContent("Name is required");
    expect(screen.getByLabelText("Name")).toHaveAccessibleDescription("Name is required");
  });
});
