INSERT INTO cupom_fiscal_caixa
  (cfc_id, cfc_emp_id, cfc_dta_abertura, cfc_dta_fechamento)
VALUES
  ({numero}, {empId}, sysdate, null)
