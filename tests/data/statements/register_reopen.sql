UPDATE cupom_fiscal_caixa SET cfc_dta_fechamento = null
WHERE CFC_ID = {numero}AND CFC_EMP_ID={empId}
