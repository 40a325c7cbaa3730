import { Feather } from "lucide-react";

// The product's name with its mark, above the account screens and in the sidebar.
export function ProductMark() {
  return (
    <div className="qm-auth-logo" aria-label="Quillomark">
      <Feather size={20} aria-hidden="true" />
      <span>Quillomark</span>
    </div>
  );
}
